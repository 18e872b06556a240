// A private MariaDB server for one test binary, started with
// tools/mariadb/mariadb-test-server.sh on a free 127.0.0.1 port, in a data
// directory of its own under the build tree, and stopped (and its data
// directory removed) when the object goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/mysql_pool.h"
#include "support/error.h"

namespace suggest::testing {

class MariaDbServer {
 public:
  struct Options {
    std::vector<std::string> serverArgs;  // extra mariadbd options, e.g. "--max-connections=10"
    bool generalLog = false;              // log every statement to generalLogPath()
    // All three set: the server offers TLS with this chain and key, and the
    // user logs in over TCP only with TLS.
    std::string tlsCaFile, tlsCertFile, tlsKeyFile;
  };

  static Result<std::unique_ptr<MariaDbServer>> start(Options options);
  static Result<std::unique_ptr<MariaDbServer>> start() { return start(Options()); }
  ~MariaDbServer();

  // One plain server shared by all tests of the binary, started on first use
  // and stopped at exit; nullptr (the reason printed once) when it cannot start.
  static MariaDbServer* shared();

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  std::string user() const { return "suggest"; }
  const std::string& password() const { return password_; }
  const std::string& dataDir() const { return dataDir_; }
  std::string generalLogPath() const { return dataDir_ + "/general.log"; }
  MysqlDataSource dataSource(std::string database = "tavroDataWarehouse") const;

  // Runs SQL (any number of statements) as the server's administrator in
  // database; returns what the client printed, tab-separated, no headers.
  Result<std::string> run(std::string_view sql, std::string_view database = "tavroDataWarehouse");

  Status stop();
  // After stop(), on the same port and data. Tried again for a while when
  // the port is not free yet (another process may hold it for a moment).
  Status startAgain();
  Status restart() {
    Status s = stop();
    return s ? startAgain() : s;
  }

 private:
  MariaDbServer() = default;
  Status startOn(int port);

  Options options_;
  std::string dataDir_;
  std::string password_;
  int port_ = 0;
  int runs_ = 0;
};

// Sets a global server variable for as long as the object lives, then puts
// back its default: the servers start with the defaults of every variable
// that tests change, so the default is the value it had. For settings that
// can be changed at run time, in place of a private server of their own.
class GlobalSetting {
 public:
  // value is SQL: 10, 'text', ON.
  GlobalSetting(MariaDbServer& server, std::string name, std::string value);
  ~GlobalSetting();
  GlobalSetting(const GlobalSetting&) = delete;
  GlobalSetting& operator=(const GlobalSetting&) = delete;

  const Status& status() const { return status_; }

 private:
  MariaDbServer& server_;
  std::string name_;
  Status status_;
};

}  // namespace suggest::testing
