// What the end-to-end tests of suggest-rebuild need around the program: a run
// of the built binary with a chosen environment, watched while it runs, and
// the Elasticsearch stand-in with its control API and its stored documents.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace suggest::testing {

struct RunOutcome {
  int exitCode = -1;     // -1 when the program died of a signal or was killed
  int signal = 0;        // the signal that ended it, 0 for a normal exit
  bool timedOut = false;
  double seconds = 0;
  std::string out;       // standard output
  std::string err;       // standard error
};

// Called about every 20 ms while the program runs, with its standard output
// so far.
using RunWatcher = std::function<void(const std::string& outSoFar)>;

// build/suggest-rebuild.
std::string programPath();

// Runs argv (its first word looked up on PATH) in folder (empty: this one)
// with exactly the given environment (plus PATH and the sanitizers' options,
// when set) and standard input from
// /dev/null, killing it (SIGKILL) after the limit or as soon as killWhen,
// called like a watcher, returns true.
RunOutcome runArgv(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                   const std::string& folder, std::chrono::seconds limit,
                   const std::function<bool(const std::string& outSoFar)>& killWhen);

// Runs build/suggest-rebuild with exactly the given environment (plus PATH),
// killing it after the limit.
RunOutcome runProgram(const std::map<std::string, std::string>& environment,
                      std::chrono::seconds limit, const RunWatcher& watcher = nullptr);

// As runProgram, but kills the program (SIGKILL) as soon as killWhen, called
// like a watcher, returns true.
RunOutcome runProgramUntil(const std::map<std::string, std::string>& environment, std::chrono::seconds limit,
                           const std::function<bool(const std::string& outSoFar)>& killWhen);

// As runProgram, but sends the program the signal that signalWhen, called
// like a watcher, returns (0: none), and goes on waiting for it to end.
RunOutcome runProgramSignalled(const std::map<std::string, std::string>& environment, std::chrono::seconds limit,
                               const std::function<int(const std::string& outSoFar)>& signalWhen);

// A copy of the program and its conversion data that an unprivileged user
// can run and read wherever the build tree lies, with empty corpus folders
// and a folder that user may write to (mode 0777). For what root would not
// meet: a limit on processes, a folder it may not write. Removed when it
// goes.
class UnprivilegedInstall {
 public:
  static Result<std::unique_ptr<UnprivilegedInstall>> make();
  ~UnprivilegedInstall();
  UnprivilegedInstall(const UnprivilegedInstall&) = delete;
  UnprivilegedInstall& operator=(const UnprivilegedInstall&) = delete;

  // The command line that runs the copy as nobody:nogroup without
  // supplementary groups (through setpriv, when this process is root),
  // through `wrapper` (such as {"prlimit", "--nproc=1"}), with `arguments`.
  std::vector<std::string> argv(const std::vector<std::string>& wrapper = {},
                                const std::vector<std::string>& arguments = {}) const;

  // The settings that point the copy at its own data and corpus folders.
  void pointAtCopies(std::map<std::string, std::string>& environment) const;

  // The folder of mode 0777.
  std::string writable() const { return root_ + "/out"; }

 private:
  UnprivilegedInstall() = default;
  std::string root_;
};

// One stored document of the stand-in.
struct StoredDocument {
  std::string id;
  std::string source;  // the document as sent
  std::string type;    // the mapping type it is stored under ("_doc" for a typeless write)
  std::string index;   // the concrete index that holds it
};

// An es-standin process on a free port of 127.0.0.1, stopped on destruction.
class Standin {
 public:
  // auth is "user:pass" or empty.
  static Result<std::unique_ptr<Standin>> start(const std::string& auth);
  // With further es-standin options, such as {"--dialect", "es8"}.
  static Result<std::unique_ptr<Standin>> start(const std::string& auth, const std::vector<std::string>& options);
  ~Standin();

  // From now on talks https to it, trusting caFile, under the host name
  // given: for a stand-in started with --tls-cert.
  void useTls(const std::string& caFile, const std::string& host = "127.0.0.1") {
    caFile_ = caFile;
    host_ = host;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The URL the program is given, with the credentials in it.
  std::string programUrl() const;

  // POSTs to a control path such as "/_standin/down?seconds=3".
  Status control(const std::string& pathAndQuery);
  // GETs a path of the cluster's API and returns the body of a 2xx reply.
  Result<std::string> get(const std::string& pathAndQuery) { return request("GET", pathAndQuery); }
  // PUTs to a path of the cluster's API without a body.
  Status put(const std::string& pathAndQuery) { return request("PUT", pathAndQuery).status(); }
  Result<std::vector<StoredDocument>> documents();
  void signal(int sig);

 private:
  Standin() = default;
  Result<std::string> request(const std::string& method, const std::string& pathAndQuery);

  pid_t pid_ = -1;
  int port_ = 0;
  std::string auth_;
  std::string caFile_;  // set: https
  std::string host_ = "127.0.0.1";
};

std::string md5Hex(std::string_view bytes);

// The whole of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);

// The lines of a --check's output by name: "cluster nodes" -> "ok (...)".
std::map<std::string, std::string> checkLines(const std::string& out);

// The end of a program's output, enough to see why it failed.
std::string tail(const std::string& text, size_t bytes = 3000);

// Counts lines of text that hold needle.
size_t countLines(std::string_view text, std::string_view needle);

}  // namespace suggest::testing
