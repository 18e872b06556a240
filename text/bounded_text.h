// Builds a string through a plain pointer when an upper bound of its size
// is known: short texts are written to the stack and copied out once at
// their exact size, long ones into a string that is trimmed after.
#pragma once

#include <cstddef>
#include <string>

namespace suggest {

// fill(char* begin) writes at most maxSize bytes and returns the end.
template <typename Fill>
std::string buildBoundedText(size_t maxSize, Fill fill) {
  char stackBuffer[512];
  if (maxSize <= sizeof stackBuffer) {
    const char* end = fill(stackBuffer);
    return std::string(stackBuffer, static_cast<size_t>(end - stackBuffer));
  }
  std::string out(maxSize, '\0');
  const char* end = fill(out.data());
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

// The same, written into out, which is resized to fit: no allocation once
// out has room for maxSize bytes, so a buffer reused from call to call
// costs nothing.
template <typename Fill>
void buildBoundedTextInto(std::string& out, size_t maxSize, Fill fill) {
  out.resize(maxSize);
  const char* end = fill(out.data());
  out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace suggest
