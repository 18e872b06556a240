#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace suggest {

Result<std::unique_ptr<FileLock>> FileLock::tryTake(const std::string& path) {
  // The file may be removed, and made again, between the open and the
  // lock (systemd removes a unit's runtime folder when it stops): a lock
  // on a file no longer at the path keeps nobody out, so take it again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Error("cannot open the lock file " + path + ": " + std::strerror(errno), ErrorKind::kIo);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int failure = errno;
      if (failure == EINTR) continue;
      ::close(fd);
      if (failure == EWOULDBLOCK) return std::unique_ptr<FileLock>();
      return Error("cannot lock " + path + ": " + std::strerror(failure), ErrorKind::kIo);
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return std::unique_ptr<FileLock>(new FileLock(fd, path));
    }
    ::close(fd);
  }
  return Error("the lock file " + path + " keeps being replaced", ErrorKind::kIo);
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace suggest
