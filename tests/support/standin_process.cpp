#include "tests/support/standin_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/child_process.h"

#ifndef SUGGEST_STANDIN_PATH
#error "SUGGEST_STANDIN_PATH must name the es-standin binary"
#endif

namespace suggest {
namespace {

size_t appendTo(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Keeps only the header block of the last reply (after any "100 Continue").
size_t appendHeader(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<std::string*>(target);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") headers->clear();
  headers->append(line);
  return size * count;
}

void initCurlOnce() {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)initialised;
}

bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

Status waitForConnect(int port, bool wanted, std::string_view what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (canConnect(port) != wanted) {
    if (std::chrono::steady_clock::now() > deadline) {
      return Error("the stand-in on port " + std::to_string(port) + " did not " + std::string(what) + " within 5 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Status::Ok();
}

}  // namespace

Result<HttpReply> httpRequest(std::string_view method, const std::string& url, std::string_view body,
                              const std::vector<std::string>& headers) {
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Error("curl_easy_init failed", ErrorKind::kTransport);
  HttpReply reply;
  std::string methodText(method);
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || method == "PUT" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  }
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    return Error(methodText + " " + url + ": " + curl_easy_strerror(code), ErrorKind::kTransport);
  }
  return reply;
}


Result<std::unique_ptr<StandinProcess>> StandinProcess::start(const StandinOptions& options) {
  std::vector<std::string> args = {SUGGEST_STANDIN_PATH, "--port", "0"};
  auto add = [&args](const char* flag, const std::string& value) {
    if (value.empty()) return;
    args.push_back(flag);
    args.push_back(value);
  };
  add("--publish-address", options.publishAddress);
  add("--auth", options.auth);
  add("--node-id", options.nodeId);
  add("--cluster-name", options.clusterName);
  add("--dialect", options.dialect);
  for (const auto& [id, address] : options.peers) add("--peer", id + "=" + address);
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return Error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The stand-in must not outlive a test process that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{out[0], POLLIN, 0};
    char buffer[256];
    ssize_t n = left.count() > 0 && poll(&fd, 1, static_cast<int>(left.count())) > 0
                    ? read(out[0], buffer, sizeof buffer)
                    : -1;
    if (n <= 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(out[0]);
      return Error("es-standin did not report that it was listening (" + std::string(argv[0]) + ")");
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  const size_t colon = line.rfind(':', line.find('\n'));
  const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  auto process = std::unique_ptr<StandinProcess>(new StandinProcess(pid, port, out[0]));
  if (port <= 0) return Error("es-standin printed an unexpected ready line: " + line);
  return process;
}

StandinProcess::~StandinProcess() { stop(); }

std::string StandinProcess::url() const { return "http://" + address(); }

Result<std::string> StandinProcess::control(std::string_view method, std::string_view path) {
  auto reply = httpRequest(method, url() + std::string(path));
  if (!reply.ok()) return reply.error();
  if (reply->status < 200 || reply->status > 299) {
    return Error(std::string(method) + " " + std::string(path) + ": status " + std::to_string(reply->status) + ": " +
                     reply->body,
                 ErrorKind::kServer);
  }
  return std::move(reply->body);
}

Status StandinProcess::down() {
  if (pid_ <= 0) return Error("the stand-in is not running");
  kill(pid_, SIGUSR1);
  return waitForConnect(port_, false, "stop listening");
}

Status StandinProcess::up() {
  if (pid_ <= 0) return Error("the stand-in is not running");
  kill(pid_, SIGUSR2);
  return waitForConnect(port_, true, "listen again");
}

void StandinProcess::stop() {
  if (pid_ > 0) {
    endChild(pid_, std::chrono::seconds(5));
    pid_ = -1;
  }
  if (outputFd_ >= 0) {
    close(outputFd_);
    outputFd_ = -1;
  }
}

}  // namespace suggest
