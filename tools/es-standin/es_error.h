// Elasticsearch's error replies: the standard error object, the string form
// that a few statuses use, and the item error of a bulk reply.
#pragma once

#include <string>
#include <string_view>

namespace suggest::standin {

// {"error":{"root_cause":[{"type":T,"reason":R}],"type":T,"reason":R},"status":S}
std::string errorBody(int status, std::string_view type, std::string_view reason);

// As errorBody, with a "caused_by" object of its own type and reason.
std::string errorBodyCausedBy(int status, std::string_view type, std::string_view reason,
                              std::string_view causeType, std::string_view causeReason);

// {"error":"message","status":S}, as Elasticsearch gives for 405 and 406.
std::string errorStringBody(int status, std::string_view message);

// The type and reason that a failing bulk item carries for a status.
struct ItemError {
  std::string type;
  std::string reason;
};
ItemError itemErrorFor(int status, std::string_view index, std::string_view type, std::string_view id);

// The error type and reason that a whole failed request carries for a status.
ItemError requestErrorFor(int status);

// The standard reason phrase of an HTTP status ("" for an unknown one).
std::string_view reasonPhrase(int status);

}  // namespace suggest::standin
