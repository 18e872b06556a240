#include "tools/es-standin/text_analysis.h"

#include <locale.h>
#include <simdjson.h>
#include <wctype.h>

#include "support/utf8.h"

namespace suggest::standin {
namespace {

// The C.UTF-8 locale's case table, made once: towlower_l then lowers every
// script, not only ASCII, without touching the process's own locale.
locale_t utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// A setting's value as text: its JSON string, or the JSON text itself.
std::optional<std::string> settingText(const std::map<std::string, std::string>& settings, const std::string& key) {
  auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  simdjson::dom::parser parser;
  std::string_view text;
  if (parser.parse(it->second).get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  return it->second;
}

// The names of an analyzer's filters: a JSON array of names, or one name.
std::vector<std::string> filterNames(const std::string& value) {
  std::vector<std::string> names;
  simdjson::dom::parser parser;
  simdjson::dom::array list;
  if (parser.parse(value).get_array().get(list) == simdjson::SUCCESS) {
    for (simdjson::dom::element name : list) {
      std::string_view text;
      if (name.get_string().get(text) == simdjson::SUCCESS) names.emplace_back(text);
    }
  } else if (!value.empty()) {
    names.push_back(value);
  }
  return names;
}

bool readGram(const std::map<std::string, std::string>& settings, const std::string& key, int& out) {
  std::optional<std::string> text = settingText(settings, key);
  if (!text) return true;
  try {
    size_t used = 0;
    out = std::stoi(*text, &used);
    return used == text->size() && out >= 1;
  } catch (...) {
    return false;
  }
}

// A filter by name: a custom one of index.analysis.filter, or a built-in.
std::optional<TokenFilter> filterNamed(const std::map<std::string, std::string>& settings, const std::string& name,
                                       std::string& refusal) {
  const std::string base = "index.analysis.filter." + name + ".";
  std::optional<std::string> type = settingText(settings, base + "type");
  const std::string kind = type ? *type : name;  // a built-in filter is its own type
  TokenFilter filter;
  if (kind == "lowercase") return filter;
  if (kind == "edge_ngram" || kind == "edgeNGram") {
    filter.kind = TokenFilter::Kind::kEdgeNgram;
    if (!type) return filter;  // the built-in: 1 to 2
    if (!readGram(settings, base + "min_gram", filter.minGram) ||
        !readGram(settings, base + "max_gram", filter.maxGram) || filter.minGram > filter.maxGram) {
      refusal = "the edge_ngram filter [" + name + "] needs 1 <= min_gram <= max_gram";
      return std::nullopt;
    }
    return filter;
  }
  refusal = "the stand-in knows the lowercase and edge_ngram filters only, not [" + kind + "]";
  return std::nullopt;
}

// An analyzer by name: a custom one of index.analysis.analyzer, or the
// built-in keyword analyzer.
std::optional<Analyzer> analyzerNamed(const std::map<std::string, std::string>& settings, const std::string& name,
                                      std::string& refusal) {
  Analyzer analyzer;
  if (name == "keyword") return analyzer;
  const std::string base = "index.analysis.analyzer." + name + ".";
  std::optional<std::string> tokenizer = settingText(settings, base + "tokenizer");
  if (!tokenizer) {
    refusal = "the stand-in analyses with the keyword analyzer or a custom one of the keyword tokenizer, not [" +
              name + "]";
    return std::nullopt;
  }
  if (*tokenizer != "keyword") {
    refusal = "the stand-in knows the keyword tokenizer only, not [" + *tokenizer + "]";
    return std::nullopt;
  }
  std::optional<std::string> filters = settingText(settings, base + "filter");
  for (const std::string& filterName : filterNames(filters.value_or(""))) {
    std::optional<TokenFilter> filter = filterNamed(settings, filterName, refusal);
    if (!filter) return std::nullopt;
    analyzer.filters.push_back(*filter);
  }
  return analyzer;
}

std::string memberText(simdjson::dom::object object, std::string_view key) {
  std::string_view text;
  if (object[key].get_string().get(text) != simdjson::SUCCESS) return std::string();
  return std::string(text);
}

void applyFilter(const TokenFilter& filter, std::vector<std::string>& tokens) {
  if (filter.kind == TokenFilter::Kind::kLowercase) {
    for (std::string& token : tokens) token = lowerCase(token);
    return;
  }
  std::vector<std::string> grams;
  for (const std::string& token : tokens) {
    size_t pos = 0;
    for (int length = 1; length <= filter.maxGram && pos < token.size(); ++length) {
      pos += decodeUtf8At(token, pos).length;
      if (length >= filter.minGram) grams.push_back(token.substr(0, pos));
    }
  }
  tokens = std::move(grams);
}

}  // namespace

std::string lowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    DecodedCodePoint d = decodeUtf8At(text, pos);
    if (d.codePoint < 0x80) {
      out += static_cast<char>(d.codePoint >= 'A' && d.codePoint <= 'Z' ? d.codePoint + 32 : d.codePoint);
    } else {
      appendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(d.codePoint), utf8Locale())));
    }
    pos += d.length;
  }
  return out;
}

std::vector<std::string> Analyzer::tokens(std::string_view text) const {
  std::vector<std::string> out{std::string(text)};
  for (const TokenFilter& filter : filters) applyFilter(filter, out);
  return out;
}

FieldLookup analyseField(std::string_view mappings, const std::map<std::string, std::string>& settings,
                         std::string_view path) {
  simdjson::dom::parser parser;
  simdjson::dom::object mapping;
  if (parser.parse(mappings.data(), mappings.size()).get_object().get(mapping) != simdjson::SUCCESS) return {};
  FieldAnalysis analysis;
  simdjson::dom::object field;
  bool inField = false;  // past the first segment: sub-fields share their parent's value
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t dot = path.find('.', pos);
    if (dot == std::string_view::npos) dot = path.size();
    const std::string_view name = path.substr(pos, dot - pos);
    pos = dot + 1;
    simdjson::dom::object next;
    if (inField && field["fields"][name].get_object().get(next) == simdjson::SUCCESS) {
      field = next;
      continue;
    }
    simdjson::dom::object parent = inField ? field : mapping;
    if (parent["properties"][name].get_object().get(next) != simdjson::SUCCESS) return {};
    field = next;
    inField = true;
    analysis.sourcePath.emplace_back(name);
  }
  const std::string type = memberText(field, "type");
  if (type == "keyword") return {analysis, {}};
  if (type != "text") return {std::nullopt, "the stand-in searches keyword and text fields only, not [" + type + "]"};
  std::string analyzerName = memberText(field, "analyzer");
  if (analyzerName.empty()) analyzerName = "standard";
  std::string searchName = memberText(field, "search_analyzer");
  if (searchName.empty()) searchName = analyzerName;
  FieldLookup lookup;
  std::optional<Analyzer> index = analyzerNamed(settings, analyzerName, lookup.refusal);
  if (!index) return lookup;
  std::optional<Analyzer> search = analyzerNamed(settings, searchName, lookup.refusal);
  if (!search) return lookup;
  analysis.index = std::move(*index);
  analysis.search = std::move(*search);
  lookup.field = std::move(analysis);
  return lookup;
}

}  // namespace suggest::standin
