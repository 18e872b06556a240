#include "text/converter.h"

#include <array>
#include <bitset>
#include <exception>
#include <new>
#include <vector>

#include "support/utf8.h"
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

  void add(TextDictionary dict) {
    bmpStarts |= dict.bmpStarts();
    anySupplementaryStart = anySupplementaryStart || dict.anySupplementaryStart();
    dictionaries.push_back(std::move(dict));
  }
};

bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = 0; pos < text.size();) {
    if (s[pos] < 0x80) {
      ++pos;
      continue;
    }
    const DecodedCodePoint d = decodeUtf8At(text, pos);
    if (d.codePoint == kReplacementCharacter && d.length == 1) return false;
    pos += d.length;
  }
  return true;
}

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
// with a matching key decides, and its longest key wins.
void convertPass(const DictionaryGroup& group, std::string_view input, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  size_t pos = 0;
  while (pos < n) {
    char32_t cp;
    size_t length;
    if (s[pos] < 0x80) {
      cp = s[pos];
      length = 1;
    } else {
      const DecodedCodePoint d = decodeUtf8At(input, pos);
      cp = d.codePoint;
      length = d.length;
    }
    const bool mayMatch = cp < 0x10000 ? group.bmpStarts[cp] : group.anySupplementaryStart;
    if (mayMatch) {
      const std::string_view rest = input.substr(pos);
      TextDictionary::Match match;
      bool matched = false;
      for (const TextDictionary& dict : group.dictionaries) {
        if (dict.longestMatch(rest, &match)) {
          matched = true;
          break;
        }
      }
      if (matched) {
        out += match.value;
        if (match.keyIsUtf8) {
          pos += match.keyBytes;
        } else {
          // A key ending inside a code point still advances by its own
          // count of code points, each stray byte counting as one.
          for (uint32_t k = 0; k < match.keyCodePoints && pos < n; ++k) pos += decodeUtf8At(input, pos).length;
        }
        continue;
      }
    }
    out.append(input.data() + pos, length);
    pos += length;
  }
}

class DictionaryConverter final : public Converter {
 public:
  DictionaryConverter(std::string description, std::vector<DictionaryGroup> chain)
      : description_(std::move(description)), chain_(std::move(chain)) {}

  // Every key is stored with its first value, so no lookup can find a key
  // without one: this conversion never reports an error.
  Result<std::string> convert(std::string_view text) const override {
    if (chain_.empty()) return std::string(text);
    std::string_view input = text;
    std::string held;  // the input of the next pass, once there is one
    for (const DictionaryGroup& group : chain_) {
      if (!isValidUtf8(input)) {
        held = replaceInvalidBytes(input);
        input = held;
      }
      std::string out;
      out.reserve(input.size());
      convertPass(group, input, out);
      held = std::move(out);
      input = held;
    }
    return held;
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
