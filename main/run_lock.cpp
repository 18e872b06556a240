/*
 * Chooses the file that serves as the run's lock and takes it for the life of the process.
 * holdRunLock uses the configured path, or asks defaultLockFile, which tries the folders in order
 * and may create the service folder on the way. The result is a text of host and path that
 * identifies the lock held.
 */
#include "main/run_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "support/file_lock.h"

namespace suggest {
namespace {

constexpr const char* kServiceFolder = "/run/suggest-rebuild";

std::string firstOf(const char* folders) {
  std::string list = folders == nullptr ? std::string() : std::string(folders);
  return list.substr(0, list.find(':'));  // systemd lists several folders with ':'
}

}  // namespace

std::string defaultLockFile(const EnvironmentLookup& getenv) {
  const std::string unitFolder = firstOf(getenv("RUNTIME_DIRECTORY"));
  if (!unitFolder.empty()) return unitFolder + "/lock";
  const std::string serviceLock = std::string(kServiceFolder) + "/lock";
  struct stat st {};
  if (::stat(kServiceFolder, &st) != 0 && ::mkdir(kServiceFolder, 0755) != 0) st.st_mode = 0;
  // Asked again because the folder may just have been made, here or by another process in between.
  // Read access to an existing lock file is enough; without one the folder must be writable.
  if (::stat(kServiceFolder, &st) == 0 && S_ISDIR(st.st_mode) &&
      (::access(serviceLock.c_str(), R_OK) == 0 || ::access(kServiceFolder, W_OK) == 0)) {
    return serviceLock;
  }
  const std::string userFolder = firstOf(getenv("XDG_RUNTIME_DIR"));
  if (!userFolder.empty()) return userFolder + "/suggest-rebuild.lock";
  return "/tmp/suggest-rebuild-" + std::to_string(::getuid()) + ".lock";
}

Result<std::string> holdRunLock(const std::string& configured) {
  const std::string path = configured.empty() ? defaultLockFile() : configured;
  Result<std::unique_ptr<FileLock>> lock = FileLock::tryTake(path);
  if (!lock.ok()) return lock.error().wrap("rebuild: the run's lock (SUGGEST_LOCK_FILE)");
  // An ok result with a null pointer means the lock is taken; failures to open came back as errors
  // above.
  if (!lock.value()) {
    return Error("rebuild: another rebuild holds the lock " + path +
                 ": this run stops and changes nothing (SUGGEST_LOCK_FILE)");
  }
  static_cast<void>(lock.value().release());  // held until the process ends: the kernel lets go of it then
  char host[HOST_NAME_MAX + 1] = {};
  // A name that gethostname cuts short may lack its terminator: the zeroed buffer keeps its last
  // byte for one.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + ":" + path;
}

}  // namespace suggest
