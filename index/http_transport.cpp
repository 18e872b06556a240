#include "index/http_transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "support/thread_start.h"

namespace suggest {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Post", "Head", "Get": how an error names the method.
std::string methodWord(std::string_view method) {
  std::string word(method);
  for (size_t i = 1; i < word.size(); ++i) word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
  return word;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one transfer collects, into a reply that is not its own.
struct Exchange {
  explicit Exchange(HttpResponse& into) : reply(into) {}
  HttpResponse& reply;
  bool headersDone = false;
  // A body sent in pieces: the pieces, and how far they have been read.
  const std::vector<std::string_view>* upload = nullptr;
  size_t uploadPart = 0;
  size_t uploadOffset = 0;
  char errorText[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headerList;
};

bool isContentLength(std::string_view name) {
  constexpr std::string_view kName = "content-length";
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  }
  return true;
}

// Reserves the announced body at once, so that it is not grown by doubling
// and copied on the way, with room for a JSON parser to read it in place.
// An implausible length is left to grow as the bytes come.
void reserveBody(std::string& body, std::string_view length) {
  constexpr size_t kMaxReserved = 256u << 20;
  size_t bytes = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return;
    bytes = bytes * 10 + static_cast<size_t>(c - '0');
    if (bytes > kMaxReserved) return;
  }
  body.reserve(bytes + kBodyPadding);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->reply.body.append(data, size * count);
  return size * count;
}

// Copies the next bytes of a body in pieces into curl's send buffer.
size_t onUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::vector<std::string_view>& parts = *exchange->upload;
  const size_t room = size * count;
  size_t filled = 0;
  while (filled < room && exchange->uploadPart < parts.size()) {
    const std::string_view part = parts[exchange->uploadPart];
    const size_t n = std::min(room - filled, part.size() - exchange->uploadOffset);
    std::memcpy(buffer + filled, part.data() + exchange->uploadOffset, n);
    filled += n;
    exchange->uploadOffset += n;
    if (exchange->uploadOffset == part.size()) {
      ++exchange->uploadPart;
      exchange->uploadOffset = 0;
    }
  }
  return filled;
}

// curl rewinds the body when it must send it again on a new connection.
int onUploadSeek(void* user, curl_off_t offset, int origin) {
  auto* exchange = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto remaining = static_cast<size_t>(offset);
  const std::vector<std::string_view>& parts = *exchange->upload;
  exchange->uploadPart = 0;
  while (exchange->uploadPart < parts.size() && remaining >= parts[exchange->uploadPart].size()) {
    remaining -= parts[exchange->uploadPart].size();
    ++exchange->uploadPart;
  }
  if (exchange->uploadPart == parts.size() && remaining > 0) return CURL_SEEKFUNC_FAIL;
  exchange->uploadOffset = remaining;
  return CURL_SEEKFUNC_OK;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {  // a new reply (after 1xx or a redirect): start over
    exchange->reply.headers.clear();
    exchange->headersDone = false;
  } else if (line == "\r\n" || line == "\n") {
    exchange->headersDone = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    const std::string_view name = line.substr(0, colon);
    if (isContentLength(name)) reserveBody(exchange->reply.body, value);
    exchange->reply.headers.emplace_back(std::string(name), std::string(value));
  }
  return size * count;
}

// A request's own deadline, or the request timeout when that is shorter or
// the request has none.
std::chrono::milliseconds timeLimit(const HttpRequest& request, const HttpTransportOptions& options) {
  return request.deadline ? std::min(*request.deadline, options.requestTimeout) : options.requestTimeout;
}

// Sets up a (reset) handle for one request. The body is not copied.
void prepare(CURL* easy, const HttpRequest& request, Exchange& exchange, const HttpTransportOptions& options) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count() * 1000));
  const auto maxAge = std::chrono::ceil<std::chrono::seconds>(options.idleTimeout).count();
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<int64_t>(1, maxAge)));
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);  // each pooled handle holds one connection
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.errorText);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  // Verification of peer and host name is libcurl's default and stays on; a
  // CA file of the cluster's own replaces the system's store, not adds to it.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }

  if (options.acceptGzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");

  curl_slist* list = nullptr;
  for (const std::string& h : request.headers) list = curl_slist_append(list, h.c_str());
  // Large POSTs would otherwise wait for "100 Continue" first.
  list = curl_slist_append(list, "Expect:");
  if (!options.apiKey.empty()) list = curl_slist_append(list, ("Authorization: ApiKey " + options.apiKey).c_str());
  exchange.headerList.reset(list);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.bodyParts.empty()) {
    size_t length = 0;
    for (std::string_view part : request.bodyParts) length += part.size();
    exchange.upload = &request.bodyParts;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onUploadSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method == "POST" ? nullptr : request.method.c_str());
  } else if (request.body || request.method == "POST") {
    std::string_view body = request.body.value_or(std::string_view());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data() != nullptr ? body.data() : "");
    // POSTFIELDS turns any method into POST; keep the one asked for.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method == "POST" ? nullptr : request.method.c_str());
  }
  if (request.credentials) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, request.credentials->user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, request.credentials->password.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(timeLimit(request, options).count(), 1)));
}

// The outcome of a finished transfer: the exchange's reply complete, or an
// error value.
Status finish(CURL* easy, CURLcode code, const HttpRequest& request, Exchange& exchange,
              const HttpTransportOptions& options) {
  const std::string where = fmt::format("{} \"{}\"", methodWord(request.method), request.url);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    exchange.reply.status = static_cast<int>(status);
    return Status::Ok();
  }
  const std::string cause = exchange.errorText[0] != '\0' ? exchange.errorText : curl_easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (request.deadline && *request.deadline <= options.requestTimeout) {
      return Error(fmt::format("{}: deadline of {} ms exceeded", where, request.deadline->count()),
                   ErrorKind::kDeadline);
    }
    return Error(fmt::format("{}: no reply within the request timeout of {} ms", where, options.requestTimeout.count()),
                 ErrorKind::kDeadline);
  }
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return Error(fmt::format("{}: {}", where, cause), ErrorKind::kGeneric);
  }
  if (exchange.headersDone) {  // the status is known; only the body broke off
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    exchange.reply.status = static_cast<int>(status);
    exchange.reply.bodyError = Error(fmt::format("{}: reading the reply body: {}", where, cause), ErrorKind::kIo);
    return Status::Ok();
  }
  return Error(fmt::format("{}: {}", where, cause), ErrorKind::kTransport);
}

// Notes a failed transfer's TLS failure that will be the same on every
// attempt. A server that answers a ClientHello in plain text makes OpenSSL
// read "HTTP/1.1" as a record of an unknown version.
void noteTlsFailure(CURLcode code, const Exchange& exchange, HttpResponse& response) {
  const std::string_view cause = exchange.errorText[0] != '\0' ? exchange.errorText : curl_easy_strerror(code);
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    response.tlsFailure = TlsFailure::kCertificate;
  } else if (code == CURLE_SSL_CONNECT_ERROR && cause.find("wrong version number") != std::string_view::npos) {
    response.tlsFailure = TlsFailure::kNotTls;
  } else {
    return;
  }
  response.tlsFailureCause = cause;
}

}  // namespace

HttpTransport::HttpTransport(HttpTransportOptions options) : options_(options) {
  initCurlOnce();
  startError_ = startThread("the idle connection timer", idleTimer_, [this] { closeIdleLoop(); });
}

HttpTransport::~HttpTransport() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  idleChanged_.notify_all();
  if (idleTimer_.joinable()) idleTimer_.join();
  for (IdleHandle& h : idle_) curl_easy_cleanup(h.easy);
}

// An idle connection holds a socket on the server as well; it is closed when
// its time is up, not when it is next wanted.
void HttpTransport::closeIdleLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    std::vector<CURL*> expired;
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty() && now - idle_.front().since >= options_.idleTimeout) {
      expired.push_back(idle_.front().easy);
      idle_.erase(idle_.begin());
    }
    if (!expired.empty()) {
      lock.unlock();
      for (CURL* easy : expired) curl_easy_cleanup(easy);
      lock.lock();
    } else if (idle_.empty()) {
      idleChanged_.wait(lock);
    } else {
      idleChanged_.wait_until(lock, idle_.front().since + options_.idleTimeout);
    }
  }
}

CURL* HttpTransport::takeHandle(std::string_view origin) {
  std::vector<CURL*> expired;
  CURL* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Never reuse what the timer is about to close (or, without a timer, would have).
    const auto now = std::chrono::steady_clock::now();
    auto stale = [&](const IdleHandle& h) { return now - h.since > options_.idleTimeout; };
    for (const IdleHandle& h : idle_) {
      if (stale(h)) expired.push_back(h.easy);
    }
    std::erase_if(idle_, stale);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->origin == origin) {
        found = it->easy;
        idle_.erase(std::next(it).base());
        break;
      }
    }
  }
  for (CURL* easy : expired) curl_easy_cleanup(easy);
  if (found) {
    curl_easy_reset(found);  // keeps the live connection
    return found;
  }
  return curl_easy_init();
}

void HttpTransport::returnHandle(CURL* easy, std::string_view origin) {
  CURL* evicted = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    size_t sameOrigin = 0;
    for (const IdleHandle& h : idle_) sameOrigin += h.origin == origin ? 1 : 0;
    if (sameOrigin >= options_.maxIdlePerOrigin) {
      evicted = easy;
    } else {
      if (idle_.size() >= options_.maxIdle) {
        evicted = idle_.front().easy;
        idle_.erase(idle_.begin());
      }
      idle_.push_back(IdleHandle{easy, std::string(origin), std::chrono::steady_clock::now()});
      if (idle_.size() == 1) idleChanged_.notify_one();  // the timer has a time to wait for again
    }
  }
  if (evicted) curl_easy_cleanup(evicted);
}

size_t HttpTransport::idleConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_.size();
}

Result<HttpResponse> HttpTransport::perform(const HttpRequest& request) {
  HttpResponse response;
  if (Status s = perform(request, response); !s.ok()) return s;
  return response;
}

Status HttpTransport::perform(const HttpRequest& request, HttpResponse& response) {
  response.status = 0;
  response.headers.clear();
  response.body.clear();  // keeps its buffer
  response.bodyError.reset();
  response.tlsFailure = TlsFailure::kNone;
  response.tlsFailureCause.clear();
  const std::string_view origin = urlOrigin(request.url);
  CURL* easy = takeHandle(origin);
  if (easy == nullptr) return Error("http: cannot create a transfer handle", ErrorKind::kTransport);
  Exchange exchange(response);
  prepare(easy, request, exchange, options_);
  const CURLcode code = curl_easy_perform(easy);
  Status result = finish(easy, code, request, exchange, options_);
  if (!result.ok()) noteTlsFailure(code, exchange, response);
  // A failed transfer may leave a broken connection behind: start afresh.
  if (result.ok() && !response.bodyError) {
    curl_easy_reset(easy);  // drops the pointers into this call's exchange
    returnHandle(easy, origin);
  } else {
    curl_easy_cleanup(easy);
  }
  return result;
}

Result<size_t> HttpTransport::performFirst(const std::vector<HttpRequest>& requests, std::chrono::milliseconds deadline,
                                           const std::function<bool(const HttpResponse&)>& accept) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return Error("http: cannot create a transfer group", ErrorKind::kTransport);
  std::vector<CURL*> handles(requests.size(), nullptr);
  std::vector<HttpResponse> replies(requests.size());
  std::vector<std::unique_ptr<Exchange>> exchanges(requests.size());
  std::vector<HttpRequest> timed = requests;
  for (size_t i = 0; i < requests.size(); ++i) {
    timed[i].deadline = deadline;
    handles[i] = curl_easy_init();
    if (handles[i] == nullptr) continue;
    exchanges[i] = std::make_unique<Exchange>(replies[i]);
    prepare(handles[i], timed[i], *exchanges[i], options_);
    curl_easy_setopt(handles[i], CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
    curl_multi_add_handle(multi, handles[i]);
  }

  // Only the deadline ends a wait without a winner: a discovery that finds
  // no node takes its whole deadline, whether its answers came early or not.
  std::optional<size_t> winner;
  int running = 1;
  while (!winner) {
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE || winner) continue;
      char* tag = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &tag);
      const size_t i = reinterpret_cast<size_t>(tag);
      const Status done = finish(msg->easy_handle, msg->data.result, timed[i], *exchanges[i], options_);
      if (done.ok() && !replies[i].bodyError && accept(replies[i])) winner = i;
    }
    const auto now = std::chrono::steady_clock::now();
    if (winner || now >= end) break;
    if (running == 0) {
      std::this_thread::sleep_until(end);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 100)), nullptr);
  }

  // Whatever is still open is cancelled here.
  for (CURL* easy : handles) {
    if (easy == nullptr) continue;
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
  }
  curl_multi_cleanup(multi);
  if (winner) return *winner;
  return Error(fmt::format("no answer with a node list within the deadline of {} ms", deadline.count()),
               ErrorKind::kDeadline);
}

}  // namespace suggest
