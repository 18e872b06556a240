#include "tests/support/mariadb_server.h"

#include "tests/support/free_port.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace suggest::testing {

namespace {

const char* const kScript = SUGGEST_SOURCE_DIR "/tools/mariadb/mariadb-test-server.sh";

// Single-quotes a text for the shell.
std::string shellQuoted(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command; its standard error goes to errPath.
Status shell(const std::string& command, const std::string& errPath, std::string_view what) {
  int rc = std::system((command + " 2>" + shellQuoted(errPath)).c_str());
  if (rc != 0) return Error(std::string(what) + ": " + readFile(errPath));
  return Status::Ok();
}

// Stops and removes the servers of test processes that ended without
// stopping theirs (killed at a time-out, say).
void removeOrphans(const std::string& root) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    std::string name = entry.path().filename().string();
    int pid = 0;
    if (std::sscanf(name.c_str(), "server-%d-", &pid) != 1 || pid <= 0) continue;
    if (kill(pid, 0) == 0 || errno == EPERM) continue;  // its test still runs
    std::string err = entry.path().string() + ".stop.err";
    if (shell(std::string(kScript) + " stop " + shellQuoted(entry.path().string()), err, "stop")) {
      std::filesystem::remove_all(entry.path(), ec);
    }
    std::filesystem::remove(err, ec);
  }
}

}  // namespace

Result<std::unique_ptr<MariaDbServer>> MariaDbServer::start(Options options) {
  static std::atomic<int> serial{0};
  std::unique_ptr<MariaDbServer> server(new MariaDbServer());
  server->options_ = std::move(options);
  const std::string root = std::string(SUGGEST_BINARY_DIR) + "/test-mariadb";
  static std::once_flag cleaned;
  std::call_once(cleaned, [&] { removeOrphans(root); });
  server->dataDir_ = root + "/server-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  std::error_code ec;
  std::filesystem::remove_all(server->dataDir_, ec);
  std::filesystem::create_directories(server->dataDir_, ec);
  Status started;
  for (int attempt = 0; attempt < 3; ++attempt) {  // another process may take the port first
    started = server->startOn(freeTcpPort());
    if (started) break;
  }
  if (!started) return started.error();
  server->password_ = readFile(server->dataDir_ + "/suggest.password");
  return server;
}

Status MariaDbServer::startOn(int port) {
  port_ = port;
  std::string command = std::string(kScript) + " start " + shellQuoted(dataDir_) + " " + std::to_string(port);
  if (!options_.tlsCertFile.empty()) {
    command += " --tls " + shellQuoted(options_.tlsCaFile) + " " + shellQuoted(options_.tlsCertFile) + " " +
               shellQuoted(options_.tlsKeyFile);
  }
  for (const std::string& arg : options_.serverArgs) command += " " + shellQuoted(arg);
  if (options_.generalLog) {
    command += " --general-log=1 --general-log-file=" + shellQuoted(generalLogPath());
  }
  ++runs_;
  return shell(command, dataDir_ + "/start.err", "starting the test MariaDB server");
}

Status MariaDbServer::startAgain() {
  Status started;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    started = startOn(port_);
    if (started) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return started;
}

Status MariaDbServer::stop() {
  return shell(std::string(kScript) + " stop " + shellQuoted(dataDir_), dataDir_ + "/stop.err",
               "stopping the test MariaDB server");
}

MariaDbServer::~MariaDbServer() {
  if (stop()) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
}

MysqlDataSource MariaDbServer::dataSource(std::string database) const {
  return MysqlDataSource{host(), port_, user(), password_, std::move(database), "", "", ""};
}

Result<std::string> MariaDbServer::run(std::string_view sql, std::string_view database) {
  static std::atomic<int> serial{0};
  std::string base = dataDir_ + "/run-" + std::to_string(serial++);
  {
    std::ofstream out(base + ".sql", std::ios::binary);
    out << sql;
  }
  std::string command = "mariadb --no-defaults --batch --skip-column-names --socket=" +
                        shellQuoted(dataDir_ + "/mysqld.sock") + " -u \"$(id -un)\" " + shellQuoted(database) +
                        " <" + shellQuoted(base + ".sql") + " >" + shellQuoted(base + ".out");
  Status s = shell(command, base + ".err", "running SQL on the test MariaDB server");
  std::string output = readFile(base + ".out");
  std::error_code ec;
  for (const char* ext : {".sql", ".out", ".err"}) std::filesystem::remove(base + ext, ec);
  if (!s) return s.error();
  return output;
}

MariaDbServer* MariaDbServer::shared() {
  static Result<std::unique_ptr<MariaDbServer>> server = [] {
    Result<std::unique_ptr<MariaDbServer>> s = start();
    if (!s) std::fprintf(stderr, "%s\n", s.error().text().c_str());
    return s;
  }();
  return server ? server->get() : nullptr;
}

GlobalSetting::GlobalSetting(MariaDbServer& server, std::string name, std::string value)
    : server_(server), name_(std::move(name)) {
  Result<std::string> set = server_.run("SET GLOBAL " + name_ + " = " + value);
  status_ = set ? Status::Ok() : Status(set.error());
}

GlobalSetting::~GlobalSetting() {
  Result<std::string> reset = server_.run("SET GLOBAL " + name_ + " = DEFAULT");
  if (!reset) std::fprintf(stderr, "putting back %s: %s\n", name_.c_str(), reset.error().text().c_str());
}

}  // namespace suggest::testing
