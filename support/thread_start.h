// Starting a thread without an exception: when the system has no thread to
// give (a process or thread limit, no memory for its stack), the start is an
// error value, "starting <what>: <reason>", for the caller to stop on.
#pragma once

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "support/error.h"

namespace suggest {

// Starts body on a new thread and moves it into `thread`, which must not be
// running one already. On failure `thread` is left as it was. Kept out of
// line, so that a thread sanitizer's report of where a thread was started
// names the function that started it.
template <typename Body>
[[gnu::noinline]] Status startThread(std::string_view what, std::thread& thread, Body&& body) {
  try {
    thread = std::thread(std::forward<Body>(body));
    return Status::Ok();
  } catch (const std::system_error& e) {
    return Error(fmt::format("starting {}: {}", what, e.what()));
  }
}

}  // namespace suggest
