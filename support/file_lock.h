// An exclusive lock on a file (flock(2)), held for as long as the object
// lives and never longer than the process: the kernel lets go of it when
// the process ends, however it ends, kill -9 included. For keeping two
// processes of one host from doing the same work at once.
//
// Not shared between threads: one thread takes the lock and keeps it.
#pragma once

#include <memory>
#include <string>

#include "support/error.h"

namespace suggest {

class FileLock {
 public:
  // Takes the lock on path without waiting, making the file (mode 0644)
  // when it is missing; nullptr when another process holds it. The file is
  // opened for reading only, so that any user who can read it can take
  // the lock. An error (kIo) names the path when it cannot be opened.
  static Result<std::unique_ptr<FileLock>> tryTake(const std::string& path);

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& path() const { return path_; }

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

}  // namespace suggest
