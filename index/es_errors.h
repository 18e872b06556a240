// The errors of the Elasticsearch connection that callers tell apart: no
// usable node, a failed HTTP exchange, and an error reply of the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace suggest {

// "phrase: no Elasticsearch node available".
Error noNodeAvailable(std::string_view phrase);

// True for the errors of noNodeAvailable.
bool isNoNode(const Error& err);
// True when the HTTP exchange itself failed (refused, reset, unresolved).
bool isTransportFailure(const Error& err);

// The standard reason phrase of an HTTP status, empty when it has none.
std::string_view httpReasonPhrase(int status);

// The two members of Elasticsearch's error object that are used.
struct ErrorDetails {
  std::string type;
  std::string reason;
};

// An error reply of the server.
struct ServerError {
  int status = 0;
  std::optional<ErrorDetails> details;

  // "elastic: Error 400 (Bad Request): R [type=T]", or without details
  // "elastic: Error 400 (Bad Request)".
  std::string text() const;
  Error toError() const { return Error(text(), ErrorKind::kServer); }
};

// Builds the error of a reply with a status outside 200-299 from its body.
// A body that is not Elasticsearch's error object gives the HTTP status alone.
ServerError decodeServerError(int httpStatus, std::string_view body);

// True for a ServerError of status 400: the server refused the request as it
// stands (an action line with a "_type" the cluster does not know, say), and
// sending it again cannot change the answer.
bool isRequestRejected(const Error& err);

// The text of a ServerError split back into its reason (all before the
// closing " [type=T]") and T; the whole text and no type when it has none.
ErrorDetails serverErrorParts(const Error& err);

}  // namespace suggest
