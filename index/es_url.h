// The base URLs of the cluster as configured: canonical form and the Basic
// credentials they may carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace suggest {

struct BasicCredentials {
  std::string user;      // decoded
  std::string password;  // decoded
};

struct CanonicalUrl {
  std::string text;     // scheme://[userinfo@]host[:port][path], the form kept and compared
  std::string scheme;   // "http" or "https"
  std::string address;  // text without the user information: what requests go to and errors show
  std::string host;     // as written, lower case; an IPv6 address in brackets
  std::optional<BasicCredentials> credentials;  // from the user information, when there is one
};

// Parses one configured URL; nothing for a URL that does not parse or whose
// scheme is neither http nor https. Trailing slashes of the path, the query
// and the fragment are removed.
std::optional<CanonicalUrl> canonicalizeUrl(std::string_view raw);

// The same parse, for a URL a person wrote: what canonicalizeUrl takes,
// with a port, when one is given, from 1 to 65535; else an error (kParse)
// whose text is a phrase that follows the setting's name and says what to
// change, such as "has the scheme \"ftp\", not http or https" or "has no
// host". The text never holds any of the URL's own characters but its
// scheme: a password in the user information must not show.
Result<CanonicalUrl> parseConfiguredUrl(std::string_view raw);

// The configured URLs in canonical form, in order; an empty list stands for
// the node on this machine at port 9200.
std::vector<CanonicalUrl> canonicalizeUrls(const std::vector<std::string>& raw);

// The scheme given to the URLs of discovered nodes: https when any configured
// URL is https, so that credentials never travel in the clear; else http.
std::string discoveryScheme(const std::vector<CanonicalUrl>& urls);

// The credentials of the first URL that holds user:password@, if any: those
// every node is sent.
std::optional<BasicCredentials> firstCredentials(const std::vector<CanonicalUrl>& urls);

// The URLs' addresses, each once, in their order: the nodes with discovery
// off.
std::vector<std::string> configuredNodeUrls(const std::vector<CanonicalUrl>& urls);

// True when every URL names its host by a name, not by an IPv4 or IPv6
// address: discovered nodes are then addressed by the names they publish,
// which their certificates may hold alone.
bool urlsNameTheirHosts(const std::vector<CanonicalUrl>& urls);

// The scheme://host:port part of a URL (the whole text when it has no path).
std::string_view urlOrigin(std::string_view url);

}  // namespace suggest
