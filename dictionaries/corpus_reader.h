// Corpus folder reading, shared by the manual weight and sensitive word
// loaders: the folder's entries in byte order of their names, directories
// skipped, every other entry read line by line in pieces of at most 4096
// bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/files.h"  // fileError

namespace suggest {

// The longest piece of a line that reaches a line rule; longer lines arrive
// as consecutive pieces.
inline constexpr size_t kCorpusPieceSize = 4096;

using LineHandler = std::function<void(std::string_view line)>;

// Splits a byte stream into lines. A line ends at a line feed; a carriage
// return directly before the line feed belongs to the line end. A line longer
// than kCorpusPieceSize bytes is handed on as consecutive pieces of at most
// that size. Bytes may be fed in any slicing; the lines do not depend on it.
class LineSplitter {
 public:
  explicit LineSplitter(LineHandler onLine) : onLine_(std::move(onLine)) {}

  void feed(std::string_view bytes);

  // Hands on the last line when it lacks a line feed. Call once, at the end
  // of the stream (or when reading it failed).
  void finish();

 private:
  void add(char c);

  LineHandler onLine_;
  // The line so far. It holds at most kCorpusPieceSize bytes, plus one
  // carriage return that may still turn out to be part of the line end.
  std::string piece_;
};

// Reads an open file to its end through LineSplitter. Returns the errno of a
// failed read (the lines before it have been handed on), 0 at a clean end.
int readLines(int fd, const LineHandler& onLine);

// The folder's entry names except "." and "..", hidden ones included, sorted
// in ascending byte order. Fails when the folder cannot be listed (missing,
// not a directory, not readable): "cannot list <folder>: <reason>", the
// reason in the system's wording ("No such file or directory").
Result<std::vector<std::string>> listCorpusFolder(const std::string& folder);

// Whether the reader skips the entry at path: a directory itself, not a
// symbolic link to one (a link counts as a file and is opened through it).
bool isSkippedCorpusEntry(const std::string& path);

// Opens an entry for reading as the reader does: without blocking on a named
// pipe that has no writer (it reads as an empty file), then in blocking mode.
// The descriptor, or -1 with errno set.
int openCorpusEntry(const std::string& path);

// Reads every entry of the folder that is not a directory (a symbolic link
// counts as a file and is opened through the link) and hands each line to
// onLine. An entry that cannot be opened prints "open <path>: <reason>" on
// standard output, without a line end, and is skipped; a read error ends
// that file, keeping the lines read before it, and is logged. Fails, having
// read nothing, when the folder cannot be listed (the listing's error).
Status readCorpusFolder(const std::string& folder, const LineHandler& onLine);

}  // namespace suggest
