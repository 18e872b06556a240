#include "text/converter.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "support/utf8.h"
#include "text/utf8_fast.h"
#include "text/conversion_config.h"
#include "text/text_dictionary.h"

namespace suggest {

namespace {

constexpr std::array<std::string_view, 10> kConversionNames = {
    "hk2s", "s2hk", "s2t", "s2tw", "s2twp", "t2hk", "t2s", "t2tw", "tw2s", "tw2sp",
};

// The dictionaries of one pass, asked in order at each position.
struct DictionaryGroup {
  std::vector<TextDictionary> dictionaries;
  // Union of the dictionaries' start sets: a position holding a code point
  // outside it is copied without asking any dictionary.
  std::bitset<0x10000> bmpStarts;
  bool anySupplementaryStart = false;
  bool anyAsciiStart = false;  // else runs of ASCII are copied unasked

  void add(TextDictionary dict) {
    bmpStarts |= dict.bmpStarts();
    anySupplementaryStart = anySupplementaryStart || dict.anySupplementaryStart();
    anyAsciiStart = false;
    for (char32_t cp = 0; cp < 0x80; ++cp) anyAsciiStart = anyAsciiStart || bmpStarts[cp];
    dictionaries.push_back(std::move(dict));
  }
};

// The text with each undecodable byte replaced by U+FFFD.
std::string replaceInvalidBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint d = decodeUtf8At(text, pos);
    appendUtf8(out, d.codePoint);
    pos += d.length;
  }
  return out;
}

// One pass over valid UTF-8 input: at each position the first dictionary
// with a matching key decides, and its longest key wins. Text between
// matches is copied in runs. With stopAtInvalid the input need not be known
// valid: the pass checks it on the way, which saves a pass of its own, and
// returns false at an undecodable byte, out then holding a partial result.
bool convertPass(const DictionaryGroup& group, std::string_view input, std::string& out,
                 bool stopAtInvalid = false) {
  const size_t n = input.size();
  size_t pos = 0;
  size_t runStart = 0;  // first byte not yet written
  const auto* s = reinterpret_cast<const unsigned char*>(input.data());
  while (pos < n) {
    if (!group.anyAsciiStart && s[pos] < 0x80) {
      ++pos;
      continue;
    }
    const DecodedCodePoint d = decodeUtf8Fast(input, pos);
    if (stopAtInvalid && d.length == 1 && s[pos] >= 0x80) return false;
    const bool mayMatch = d.codePoint < 0x10000 ? group.bmpStarts[d.codePoint] : group.anySupplementaryStart;
    if (mayMatch) {
      const std::string_view rest = input.substr(pos);
      TextDictionary::Match match;
      bool matched = false;
      for (const TextDictionary& dict : group.dictionaries) {
        if (dict.longestMatch(rest, d.codePoint, &match)) {
          matched = true;
          break;
        }
      }
      if (matched) {
        out.append(input.data() + runStart, pos - runStart);
        out += match.value;
        if (match.keyIsUtf8) {
          pos += match.keyBytes;  // the same bytes as a valid key: valid text
        } else {
          if (stopAtInvalid) return false;
          // A key ending inside a code point still advances by its own
          // count of code points, each stray byte counting as one.
          for (uint32_t k = 0; k < match.keyCodePoints && pos < n; ++k) pos += decodeUtf8At(input, pos).length;
        }
        runStart = pos;
        continue;
      }
    }
    pos += d.length;
  }
  out.append(input.data() + runStart, n - runStart);
  return true;
}

class DictionaryConverter final : public Converter {
 public:
  DictionaryConverter(std::string description, std::vector<DictionaryGroup> chain)
      : description_(std::move(description)), chain_(std::move(chain)) {}

  // Every key is stored with its first value, so no lookup can find a key
  // without one: this conversion never reports an error.
  Result<std::string> convert(std::string_view text) const override {
    std::string out;
    (void)convertAppend(text, out);
    return out;
  }

  Status convertAppend(std::string_view text, std::string& out) const override {
    if (chain_.empty()) {
      out.append(text);
      return Status::Ok();
    }
    // The common case: one pass over valid text, written straight to out.
    if (chain_.size() == 1) {
      const size_t start = out.size();
      out.reserve(start + text.size());
      if (convertPass(chain_.front(), text, out, /*stopAtInvalid=*/true)) return Status::Ok();
      out.resize(start);  // the general path below replaces the undecodable bytes first
    }
    std::string_view input = text;
    std::string held;  // the input of the next pass, once there is one
    for (size_t g = 0; g < chain_.size(); ++g) {
      if (!isValidUtf8(input)) {
        held = replaceInvalidBytes(input);
        input = held;
      }
      if (g + 1 == chain_.size()) {
        out.reserve(out.size() + input.size());
        convertPass(chain_[g], input, out);
        break;
      }
      std::string next;
      next.reserve(input.size());
      convertPass(chain_[g], input, next);
      held = std::move(next);
      input = held;
    }
    return Status::Ok();
  }

 private:
  std::string description_;  // the configuration's "name"; kept, not used
  std::vector<DictionaryGroup> chain_;
};

class ChainBuilder final : public ConversionChainVisitor {
 public:
  explicit ChainBuilder(std::string dictionaryDir) : dictionaryDir_(std::move(dictionaryDir)) {}

  void beginGroup() override { chain_.emplace_back(); }

  Status addTextDictionary(std::string_view file) override {
    Result<TextDictionary> dict = TextDictionary::load(dictionaryDir_ + std::string(file));
    if (!dict) return dict.error();
    chain_.back().add(std::move(*dict));
    return Status::Ok();
  }

  std::vector<DictionaryGroup> take() { return std::move(chain_); }

 private:
  std::string dictionaryDir_;
  std::vector<DictionaryGroup> chain_;
};

}  // namespace

Status Converter::convertAppend(std::string_view text, std::string& out) const {
  Result<std::string> converted = convert(text);
  if (!converted) return converted.error();
  out += *converted;
  return Status::Ok();
}

Result<std::unique_ptr<Converter>> Converter::build(std::string_view dataDir,
                                                    std::string_view conversionName) {
  bool known = false;
  for (std::string_view name : kConversionNames) known = known || name == conversionName;
  if (!known) return Error(std::string(conversionName) + " not valid");

  const std::string dir(dataDir);
  const std::string configPath = dir + "/config/" + std::string(conversionName) + ".json";
  try {
    ChainBuilder builder(dir + "/dictionary/");
    Result<std::string> description = readConversionConfig(configPath, builder);
    if (!description) return description.error();
    return std::unique_ptr<Converter>(new DictionaryConverter(std::move(*description), builder.take()));
  } catch (const std::bad_alloc&) {
    return Error("out of memory building the " + std::string(conversionName) + " converter");
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace suggest
