// Console and log output. Every line goes out in a single write so that lines
// of different threads never mix; every function may be called from any
// thread.
#pragma once

#include <string_view>

namespace suggest {

// Writes text to standard output as it is, in one write (no line end added).
void writeStdout(std::string_view text);

// Writes text and a line feed to standard error, in one write.
void writeStderrLine(std::string_view text);

// Writes one log line on standard error: "YYYY/MM/DD HH:MM:SS " in local time,
// the text, and a line feed unless the text already ends in one.
void logLine(std::string_view text);

// A line at the foot of a terminal that rewrites itself, such as the
// progress of a run. While one is shown, every line written above first
// erases it and draws it again after itself, so that no line is broken. Meant
// for a standard error that is a terminal; the caller checks. Without a
// status line nothing of this changes a byte of the output.
void showStatusLine(std::string_view text);

// Ends the status line: its last text stays, on a line of its own.
void endStatusLine();

// The log head for a point in time, "YYYY/MM/DD HH:MM:SS " (exposed for tests).
std::string_view formatLogHead(long long unixSeconds, char (&buffer)[32]);

}  // namespace suggest
