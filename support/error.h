// Errors are values: a text that reads as a phrase, and a kind that callers
// may test. A wrapped error reads "phrase: inner text".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace suggest {

enum class ErrorKind {
  kGeneric,
  kIo,               // a file or folder could not be read
  kParse,            // a text or document did not parse
  kDatabase,         // the MySQL client or server reported a failure
  kNoNodeAvailable,  // no Elasticsearch node could be used
  kTransport,        // the HTTP exchange itself failed
  kDeadline,         // a deadline passed before an answer came
  kServer,           // the server answered with an error status
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kGeneric)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }

  // "phrase: text", keeping the kind of the inner error.
  Error wrap(std::string_view phrase) const {
    std::string t(phrase);
    t += ": ";
    t += text_;
    return Error(std::move(t), kind_);
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kGeneric;
};

// Success, or an error.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design
  static Status Ok() { return Status(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

// A value, or an error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  Result(Status status) : v_(std::in_place_index<1>, status.error()) {}  // NOLINT: only for failed statuses

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  Status status() const { return ok() ? Status::Ok() : Status(error()); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace suggest
