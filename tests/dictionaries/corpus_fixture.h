// Test helpers for the loaders: a scratch folder, standard output captured
// into a file, and a small converter standing in for the conversion data.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/utf8.h"
#include "text/converter.h"
#include "text/keyword.h"

namespace suggest::fixture {

// A folder under the temp directory, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corpus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

  void write(const std::string& name, const std::string& contents) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out << contents;
  }
  void mkdir(const std::string& name) const { std::filesystem::create_directories(path_ + "/" + name); }
  void symlink(const std::string& target, const std::string& name) const {
    std::filesystem::create_symlink(target, path_ + "/" + name);
  }

 private:
  std::string path_;
};

// Everything written to standard output (file descriptor 1) between
// construction and take().
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    FILE* file = std::tmpfile();
    file_ = file;
    ::dup2(::fileno(file), STDOUT_FILENO);
  }
  ~CapturedStdout() { restore(); }

  std::string take() {
    restore();
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  int saved_ = -1;
  FILE* file_ = nullptr;
};

// Converts a few Traditional characters, and one pair that converts its own
// output again (甲 -> 乙 -> 丙), so that a second cleaning is visible.
class SmallConverter : public Converter {
 public:
  Result<std::string> convert(std::string_view text) const override {
    static const std::map<char32_t, char32_t> kPairs = {
        {U'漢', U'汉'}, {U'寶', U'宝'}, {U'絲', U'丝'}, {U'甲', U'乙'}, {U'乙', U'丙'}};
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
      DecodedCodePoint d = decodeUtf8At(text, pos);
      auto pair = kPairs.find(d.codePoint);
      if (pair != kPairs.end()) {
        appendUtf8(out, pair->second);
      } else {
        out.append(text.substr(pos, d.length));
      }
      pos += d.length;
    }
    return out;
  }
};

// Installs SmallConverter as t2s once per test program.
inline void installSmallConverter() {
  static bool installed = false;
  if (!installed) {
    installT2s(std::make_unique<SmallConverter>());
    installed = true;
  }
}

}  // namespace suggest::fixture
