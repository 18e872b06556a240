#include "preflight/folder_check.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dictionaries/corpus_reader.h"
#include "support/files.h"

namespace suggest {
namespace {

struct FolderSurvey {
  int files = 0;                    // entries a run reads
  std::vector<std::string> passed;  // what a run reads past: its error line
};

// Opens, and closes again, every entry a loader would read; reads nothing.
FolderSurvey survey(const std::string& folder, const std::vector<std::string>& names) {
  FolderSurvey found;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (isSkippedCorpusEntry(path)) continue;
    const int fd = openCorpusEntry(path);
    if (fd < 0) {
      found.passed.push_back(fileError("open", path, errno).text());
      continue;
    }
    // A link to a folder opens, and its first read fails.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      found.passed.push_back(fileError("read", path, EISDIR).text());
    } else {
      ++found.files;
    }
    ::close(fd);
  }
  return found;
}

CheckLine checkFolder(const std::string& name, const std::string& folder, bool listingStopsRun) {
  Result<std::vector<std::string>> names = listCorpusFolder(folder);
  if (!names.ok()) {
    if (listingStopsRun) return CheckLine::fail(name, names.error().text() + ": a run stops at its load");
    return CheckLine::warn(name, names.error().text() + ": a run goes on with an empty dictionary");
  }
  const FolderSurvey found = survey(folder, *names);
  const std::string files = fmt::format("{}, {} {}", folder, found.files, found.files == 1 ? "file" : "files");
  if (found.passed.empty()) return CheckLine::pass(name, files);
  std::string reason = fmt::format("{}; a run reads past {} {}: {}", files, found.passed.size(),
                                   found.passed.size() == 1 ? "entry" : "entries", found.passed.front());
  if (found.passed.size() > 1) reason += fmt::format(" and {} more", found.passed.size() - 1);
  return CheckLine::warn(name, reason);
}

}  // namespace

CheckLine checkManualFolder(const std::string& folder) { return checkFolder("manual folder", folder, false); }

CheckLine checkSensitiveFolder(const std::string& folder) { return checkFolder("sensitive folder", folder, true); }

}  // namespace suggest
