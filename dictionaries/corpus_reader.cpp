#include "dictionaries/corpus_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support/console.h"

namespace suggest {

void LineSplitter::feed(std::string_view bytes) {
  for (char c : bytes) add(c);
}

void LineSplitter::add(char c) {
  if (c == '\n') {
    if (!piece_.empty() && piece_.back() == '\r') piece_.pop_back();
    onLine_(piece_);
    piece_.clear();
    return;
  }
  if (piece_.size() > kCorpusPieceSize) {
    // A full piece and a carriage return that is not followed by a line
    // feed: the carriage return is text and opens the next piece.
    onLine_(std::string_view(piece_).substr(0, kCorpusPieceSize));
    piece_.assign(1, '\r');
  } else if (piece_.size() == kCorpusPieceSize && c != '\r') {
    onLine_(piece_);
    piece_.clear();
  }
  piece_ += c;
}

void LineSplitter::finish() {
  if (piece_.size() > kCorpusPieceSize) {
    onLine_(std::string_view(piece_).substr(0, kCorpusPieceSize));
    piece_.erase(0, kCorpusPieceSize);
  }
  // A carriage return at the very end has no line feed after it: it is text.
  if (!piece_.empty()) onLine_(piece_);
  piece_.clear();
}

int readLines(int fd, const LineHandler& onLine) {
  LineSplitter splitter(onLine);
  char buffer[kCorpusPieceSize];
  int failure = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) break;
    splitter.feed(std::string_view(buffer, static_cast<size_t>(n)));
  }
  splitter.finish();
  return failure;
}

Result<std::vector<std::string>> listCorpusFolder(const std::string& folder) {
  auto cannotList = [&folder](int errnum) {
    return Error(fmt::format("cannot list {}: {}", folder, std::strerror(errnum)), ErrorKind::kIo);
  };
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return cannotList(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  const int failure = errno;  // readdir's end leaves it 0
  ::closedir(dir);
  if (failure != 0) return cannotList(failure);
  std::sort(names.begin(), names.end());  // std::string compares bytes unsigned
  return names;
}

bool isSkippedCorpusEntry(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int openCorpusEntry(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fd;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Status readCorpusFolder(const std::string& folder, const LineHandler& onLine) {
  Result<std::vector<std::string>> names = listCorpusFolder(folder);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    std::string path = folder + "/" + name;
    if (isSkippedCorpusEntry(path)) continue;
    int fd = openCorpusEntry(path);
    if (fd < 0) {
      writeStdout(fileError("open", path, errno).text());
      continue;
    }
    int failure = readLines(fd, onLine);
    ::close(fd);
    if (failure != 0) logLine(fileError("read", path, failure).text());
  }
  return Status::Ok();
}

}  // namespace suggest
