#include "tests/main/run_harness.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace suggest::testing {

namespace {

std::string tempPath(const char* what) {
  static int serial = 0;
  return std::string(SUGGEST_BINARY_DIR) + "/e2e-" + std::to_string(getpid()) + "-" +
         std::to_string(serial++) + "." + what;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

std::string programPath() { return std::string(SUGGEST_BINARY_DIR) + "/suggest-rebuild"; }

namespace {

// Runs argv as runArgv does; signalWhen, called like a watcher, names a
// signal to send at once (0 for none). SIGKILL ends the wait.
RunOutcome runArgvSignalled(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& environment, const std::string& folder,
                            std::chrono::seconds limit,
                            const std::function<int(const std::string& outSoFar)>& signalWhen) {
  const std::string outPath = tempPath("out"), errPath = tempPath("err");
  std::vector<std::string> envText;
  // A sanitizer build's options (its suppressions) reach the program too.
  for (const char* passed : {"PATH", "TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(passed)) envText.push_back(std::string(passed) + "=" + value);
  }
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  RunOutcome outcome;
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - started > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    if (const int signal = signalWhen ? signalWhen(readFile(outPath)) : 0; signal != 0) {
      kill(pid, signal);
      if (signal == SIGKILL) {
        waitpid(pid, &status, 0);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.out = readFile(outPath);
  outcome.err = readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return outcome;
}

}  // namespace

RunOutcome runArgv(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                   const std::string& folder, std::chrono::seconds limit,
                   const std::function<bool(const std::string& outSoFar)>& killWhen) {
  if (!killWhen) return runArgvSignalled(argv, environment, folder, limit, nullptr);
  return runArgvSignalled(argv, environment, folder, limit,
                          [&](const std::string& out) { return killWhen(out) ? SIGKILL : 0; });
}

RunOutcome runProgramSignalled(const std::map<std::string, std::string>& environment, std::chrono::seconds limit,
                               const std::function<int(const std::string& outSoFar)>& signalWhen) {
  return runArgvSignalled({programPath()}, environment, "", limit, signalWhen);
}

RunOutcome runProgram(const std::map<std::string, std::string>& environment,
                      std::chrono::seconds limit, const RunWatcher& watcher) {
  if (!watcher) return runArgv({programPath()}, environment, "", limit, nullptr);
  return runArgv({programPath()}, environment, "", limit, [&](const std::string& out) {
    watcher(out);
    return false;
  });
}

RunOutcome runProgramUntil(const std::map<std::string, std::string>& environment, std::chrono::seconds limit,
                           const std::function<bool(const std::string& outSoFar)>& killWhen) {
  return runArgv({programPath()}, environment, "", limit, killWhen);
}

Result<std::unique_ptr<UnprivilegedInstall>> UnprivilegedInstall::make() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "suggest-unprivileged-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return Error("mkdtemp: " + std::string(std::strerror(errno)));
  std::unique_ptr<UnprivilegedInstall> install(new UnprivilegedInstall());
  install->root_ = pattern;
  const fs::path root = pattern;
  std::error_code ec;
  fs::create_directories(root / "bin", ec);
  if (!ec) fs::copy_file(programPath(), root / "bin" / "suggest-rebuild", ec);
  if (!ec) fs::copy(std::string(SUGGEST_SOURCE_DIR) + "/data/opencc", root / "opencc", fs::copy_options::recursive, ec);
  for (const char* folder : {"manual", "sensitive", "out"}) {
    if (!ec) fs::create_directory(root / folder, ec);
  }
  if (ec) return Error("copying the program for an unprivileged user: " + ec.message());
  // Whatever the umask and the modes of the build tree: readable for all,
  // the program runnable, one folder writable.
  constexpr auto kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  constexpr auto kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(root, kOpen, ec);
  for (auto entry = fs::recursive_directory_iterator(root, ec); !ec && entry != fs::recursive_directory_iterator();
       entry.increment(ec)) {
    const bool runnable = entry->is_directory() || entry->path() == root / "bin" / "suggest-rebuild";
    fs::permissions(entry->path(), runnable ? kOpen : kOpen & ~kExec, ec);
  }
  if (!ec) fs::permissions(root / "out", fs::perms::all, ec);
  if (ec) return Error("opening the copy to an unprivileged user: " + ec.message());
  return install;
}

UnprivilegedInstall::~UnprivilegedInstall() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> UnprivilegedInstall::argv(const std::vector<std::string>& wrapper,
                                                   const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv;
  if (::geteuid() == 0) argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  argv.insert(argv.end(), wrapper.begin(), wrapper.end());
  argv.push_back(root_ + "/bin/suggest-rebuild");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

void UnprivilegedInstall::pointAtCopies(std::map<std::string, std::string>& environment) const {
  environment["SUGGEST_CONVERSION_DATA_DIR"] = root_ + "/opencc";
  environment["SUGGEST_MANUAL_FOLDER"] = root_ + "/manual";
  environment["SUGGEST_SENSITIVE_FOLDER"] = root_ + "/sensitive";
}

Result<std::unique_ptr<Standin>> Standin::start(const std::string& auth) { return start(auth, {}); }

Result<std::unique_ptr<Standin>> Standin::start(const std::string& auth, const std::vector<std::string>& options) {
  const std::string binary = std::string(SUGGEST_BINARY_DIR) + "/tools/es-standin/es-standin";
  int fds[2];
  if (pipe(fds) != 0) return Error("pipe failed");
  std::unique_ptr<Standin> s(new Standin());
  s->auth_ = auth;
  s->pid_ = fork();
  if (s->pid_ == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<std::string> args = {binary, "--port", "0"};
    if (!auth.empty()) args.insert(args.end(), {"--auth", auth});
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  // The first line names the port: "es-standin listening on 127.0.0.1:PORT".
  std::string line;
  char c;
  while (line.size() < 200 && read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  const std::string head = "es-standin listening on 127.0.0.1:";
  if (line.rfind(head, 0) != 0) return Error("the stand-in did not start: " + line);
  s->port_ = std::atoi(line.c_str() + head.size());
  return s;
}

Standin::~Standin() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
}

std::string Standin::programUrl() const {
  return std::string(caFile_.empty() ? "http://" : "https://") + (auth_.empty() ? std::string() : auth_ + "@") +
         host_ + ":" + std::to_string(port_);
}

void Standin::signal(int sig) { kill(pid_, sig); }

Result<std::string> Standin::request(const std::string& method, const std::string& pathAndQuery) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Error("curl_easy_init failed");
  std::string body;
  const std::string url =
      std::string(caFile_.empty() ? "http://" : "https://") + host_ + ":" + std::to_string(port_) + pathAndQuery;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  if (!auth_.empty()) curl_easy_setopt(curl, CURLOPT_USERPWD, auth_.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return Error(method + " " + pathAndQuery + ": " + curl_easy_strerror(rc));
  if (status >= 300) return Error(method + " " + pathAndQuery + ": status " + std::to_string(status) + " " + body);
  return body;
}

Status Standin::control(const std::string& pathAndQuery) { return request("POST", pathAndQuery).status(); }

// The dump holds two lines per document: {"_index":..,"_type":..,"_id":"..."}
// and then the source exactly as it was sent.
Result<std::vector<StoredDocument>> Standin::documents() {
  Result<std::string> dump = request("GET", "/_standin/dump");
  if (!dump) return dump.error();
  std::vector<StoredDocument> docs;
  std::istringstream lines(*dump);
  std::string action, source;
  while (std::getline(lines, action)) {
    if (action.empty()) continue;
    if (!std::getline(lines, source)) return Error("dump ends after an action line");
    const std::string key = "\"_id\":\"";
    size_t at = action.find(key);
    if (at == std::string::npos) return Error("dump line without _id: " + action);
    size_t end = action.find('"', at + key.size());
    std::string type;
    const std::string typeKey = "\"_type\":\"";
    if (size_t t = action.find(typeKey); t != std::string::npos) {
      type = action.substr(t + typeKey.size(), action.find('"', t + typeKey.size()) - t - typeKey.size());
    }
    std::string index;
    const std::string indexKey = "\"_index\":\"";
    if (size_t x = action.find(indexKey); x != std::string::npos) {
      index = action.substr(x + indexKey.size(), action.find('"', x + indexKey.size()) - x - indexKey.size());
    }
    docs.push_back({action.substr(at + key.size(), end - at - key.size()), source, std::move(type), std::move(index)});
  }
  return docs;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string tail(const std::string& text, size_t bytes) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

std::map<std::string, std::string> checkLines(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(": ");
    if (colon != std::string::npos) lines[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return lines;
}

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

size_t countLines(std::string_view text, std::string_view needle) {
  size_t count = 0, pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(pos, end - pos).find(needle) != std::string_view::npos) ++count;
    pos = end + 1;
  }
  return count;
}

}  // namespace suggest::testing
