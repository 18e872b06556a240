#include "index/es_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace suggest {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// One part of a parsed URL; nothing when the URL has no such part.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlString owned(raw);
  return std::string(raw);
}

constexpr const char* kNoScheme = "is not a URL: write http://host:port or https://host:port";
constexpr const char* kBadPort = "has a port that is not a whole number from 1 to 65535";

// The parse that both canonicalizeUrl and parseConfiguredUrl make, with the
// latter's error; strict refuses port 0 as well, which curl takes.
Result<CanonicalUrl> parseUrl(std::string_view raw, bool strict) {
  auto problem = [](std::string phrase) { return Error(std::move(phrase), ErrorKind::kParse); };
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return problem("could not be parsed: out of memory");
  const std::string text(raw);
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    // curl's own words name the part that is wrong and never quote it.
    if (text.find("://") == std::string::npos) return problem(kNoScheme);
    if (rc == CURLUE_BAD_PORT_NUMBER) return problem(kBadPort);
    if (rc == CURLUE_NO_HOST) return problem("has no host");
    if (rc == CURLUE_BAD_USER || rc == CURLUE_BAD_PASSWORD || rc == CURLUE_BAD_LOGIN) {
      return problem("has a user or password the client cannot use: percent-encode it (a space as %20, \"@\" as %40)");
    }
    return problem(std::string("is not a URL the client can use: ") + curl_url_strerror(rc));
  }
  auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
  auto host = urlPart(url.get(), CURLUPART_HOST);
  if (!scheme) return problem(kNoScheme);
  if (!host || host->empty()) return problem("has no host");
  for (char& c : *scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*scheme != "http" && *scheme != "https") return problem("has the scheme \"" + *scheme + "\", not http or https");

  auto port = urlPart(url.get(), CURLUPART_PORT);
  if (strict && port && std::all_of(port->begin(), port->end(), [](char c) { return c == '0'; })) {
    return problem(kBadPort);
  }
  std::string path = urlPart(url.get(), CURLUPART_PATH).value_or("");
  while (!path.empty() && path.back() == '/') path.pop_back();

  CanonicalUrl out;
  out.scheme = *scheme;
  out.host = *host;
  for (char& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  out.address = *scheme + "://" + *host;
  if (port) out.address += ":" + *port;
  out.address += path;

  auto user = urlPart(url.get(), CURLUPART_USER);
  auto password = urlPart(url.get(), CURLUPART_PASSWORD);
  std::string userInfo;
  if (user || password) {
    userInfo = user.value_or("");
    if (password) userInfo += ":" + *password;
    BasicCredentials credentials;
    credentials.user = urlPart(url.get(), CURLUPART_USER, CURLU_URLDECODE).value_or("");
    credentials.password = urlPart(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
    out.credentials = std::move(credentials);
  }
  out.text = userInfo.empty() && !out.credentials ? out.address
                                                  : *scheme + "://" + userInfo + "@" + out.address.substr(scheme->size() + 3);
  return out;
}

}  // namespace

std::optional<CanonicalUrl> canonicalizeUrl(std::string_view raw) {
  Result<CanonicalUrl> url = parseUrl(raw, /*strict=*/false);
  if (!url.ok()) return std::nullopt;
  return std::move(url.value());
}

Result<CanonicalUrl> parseConfiguredUrl(std::string_view raw) { return parseUrl(raw, /*strict=*/true); }

std::vector<CanonicalUrl> canonicalizeUrls(const std::vector<std::string>& raw) {
  std::vector<CanonicalUrl> out;
  if (raw.empty()) {
    out.push_back(*canonicalizeUrl("http://127.0.0.1:9200"));
    return out;
  }
  for (const std::string& r : raw) {
    if (auto url = canonicalizeUrl(r)) out.push_back(std::move(*url));
  }
  return out;
}

std::string discoveryScheme(const std::vector<CanonicalUrl>& urls) {
  for (const CanonicalUrl& u : urls) {
    if (u.scheme == "https") return "https";
  }
  return "http";
}

std::optional<BasicCredentials> firstCredentials(const std::vector<CanonicalUrl>& urls) {
  for (const CanonicalUrl& u : urls) {
    if (u.credentials) return u.credentials;
  }
  return std::nullopt;
}

std::vector<std::string> configuredNodeUrls(const std::vector<CanonicalUrl>& urls) {
  std::vector<std::string> nodes;
  for (const CanonicalUrl& u : urls) {
    if (std::find(nodes.begin(), nodes.end(), u.address) == nodes.end()) nodes.push_back(u.address);
  }
  return nodes;
}

bool urlsNameTheirHosts(const std::vector<CanonicalUrl>& urls) {
  if (urls.empty()) return false;
  for (const CanonicalUrl& u : urls) {
    // curl's parse keeps an IPv6 address in brackets and writes an IPv4
    // one in dotted decimal.
    if (u.host.empty() || u.host.front() == '[') return false;
    in_addr ipv4{};
    if (inet_pton(AF_INET, u.host.c_str(), &ipv4) == 1) return false;
  }
  return true;
}

std::string_view urlOrigin(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  return end == std::string_view::npos ? url : url.substr(0, end);
}

}  // namespace suggest
