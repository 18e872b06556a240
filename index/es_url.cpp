#include "index/es_url.h"

#include <curl/curl.h>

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

}  // namespace

std::optional<CanonicalUrl> canonicalizeUrl(std::string_view raw) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string text(raw);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
  auto host = urlPart(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  for (char& c : *scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*scheme != "http" && *scheme != "https") return std::nullopt;

  auto port = urlPart(url.get(), CURLUPART_PORT);
  std::string path = urlPart(url.get(), CURLUPART_PATH).value_or("");
  while (!path.empty() && path.back() == '/') path.pop_back();

  CanonicalUrl out;
  out.scheme = *scheme;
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

std::string_view urlOrigin(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  return end == std::string_view::npos ? url : url.substr(0, end);
}

}  // namespace suggest
