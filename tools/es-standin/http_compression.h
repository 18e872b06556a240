// gzip on the HTTP layer, as a node's takes and gives it: a request body
// sent with "Content-Encoding: gzip" is decoded before any handler reads it,
// and a reply is gzip'd for a client that sent "Accept-Encoding: gzip".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/es-standin/http_server.h"

namespace suggest::standin {

// True when the request's body came gzip'd.
bool bodyIsGzipped(const HttpRequest& request);

// Replaces a gzip'd body by what it holds; an error text when it is not a
// whole gzip body.
std::optional<std::string> decodeGzippedBody(HttpRequest& request);

// Gzips the reply's body in place when the request asked for it and the
// reply has a body worth it, at the level Elasticsearch uses (3).
void gzipReplyIfAsked(const HttpRequest& request, HttpResponse& response);

}  // namespace suggest::standin
