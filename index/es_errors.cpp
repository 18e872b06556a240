#include "index/es_errors.h"

#include <fmt/format.h>

#include <simdjson.h>

namespace suggest {

Error noNodeAvailable(std::string_view phrase) {
  return Error(fmt::format("{}: no Elasticsearch node available", phrase), ErrorKind::kNoNodeAvailable);
}

bool isNoNode(const Error& err) { return err.kind() == ErrorKind::kNoNodeAvailable; }

bool isTransportFailure(const Error& err) { return err.kind() == ErrorKind::kTransport; }

std::string_view httpReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string ServerError::text() const {
  if (details && !details->reason.empty()) {
    return fmt::format("elastic: Error {} ({}): {} [type={}]", status, httpReasonPhrase(status), details->reason,
                       details->type);
  }
  return fmt::format("elastic: Error {} ({})", status, httpReasonPhrase(status));
}

bool isRequestRejected(const Error& err) {
  // Every ServerError text begins with its status and reason phrase.
  static const std::string kPrefix = ServerError{400, std::nullopt}.text();
  return err.kind() == ErrorKind::kServer && err.text().rfind(kPrefix, 0) == 0;
}

ErrorDetails serverErrorParts(const Error& err) {
  const std::string& text = err.text();
  const size_t at = text.rfind(" [type=");
  if (at == std::string::npos || text.back() != ']') return ErrorDetails{"", text};
  return ErrorDetails{text.substr(at + 7, text.size() - at - 8), text.substr(0, at)};
}

namespace {

// Reads {"error":{"type":..,"reason":..},"status":N}. Fails on anything else,
// such as the plain-text "error" of a 406 or an empty body.
bool decodeErrorObject(std::string_view body, ServerError& out) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(body.data(), body.size()).get(doc) != simdjson::SUCCESS) return false;
  simdjson::dom::object root;
  if (doc.get_object().get(root) != simdjson::SUCCESS) return false;
  for (auto field : root) {
    if (field.key == "status") {
      int64_t status = 0;
      if (field.value.is_null()) continue;
      if (field.value.get_int64().get(status) != simdjson::SUCCESS) return false;
      out.status = static_cast<int>(status);
    } else if (field.key == "error") {
      if (field.value.is_null()) continue;
      simdjson::dom::object error;
      if (field.value.get_object().get(error) != simdjson::SUCCESS) return false;
      ErrorDetails details;
      for (auto member : error) {
        std::string_view text;
        if (member.key != "type" && member.key != "reason") continue;
        if (member.value.is_null()) continue;
        if (member.value.get_string().get(text) != simdjson::SUCCESS) return false;
        (member.key == "type" ? details.type : details.reason) = std::string(text);
      }
      out.details = std::move(details);
    }
  }
  return true;
}

}  // namespace

ServerError decodeServerError(int httpStatus, std::string_view body) {
  ServerError decoded;
  if (!decodeErrorObject(body, decoded)) return ServerError{httpStatus, std::nullopt};
  if (decoded.status == 0) decoded.status = httpStatus;
  return decoded;
}

}  // namespace suggest
