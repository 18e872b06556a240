#include "preflight/folder_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace suggest {

CheckLine checkCorpusFolder(const std::string& name, const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return CheckLine::fail(name, fmt::format("cannot list {}: {}", folder, std::strerror(errno)));
  int files = 0;
  std::string unreadable;
  while (dirent* entry = ::readdir(dir)) {
    const std::string entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    const std::string path = folder + "/" + entryName;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // the loaders skip folders
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (unreadable.empty()) unreadable = fmt::format("cannot open {}: {}", path, std::strerror(errno));
      continue;
    }
    ::close(fd);
    ++files;
  }
  ::closedir(dir);
  if (!unreadable.empty()) return CheckLine::fail(name, unreadable);
  return CheckLine::pass(name, fmt::format("{}, {} {}", folder, files, files == 1 ? "file" : "files"));
}

}  // namespace suggest
