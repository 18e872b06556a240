// The stand-in's text analysis, as an index's mapping and analysis settings
// define it: the tokens a field's value is indexed as, and the tokens a
// query text is searched with. The subset the suggestion mapping uses: keyword
// fields (the whole value, one token) and text fields whose analyzer is the
// keyword tokenizer followed by lowercase and edge_ngram filters, custom (in
// index.analysis) or built in. Anything else is refused with its reason.
// Plain values, for any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace suggest::standin {

// One filter of an analysis chain.
struct TokenFilter {
  enum class Kind { kLowercase, kEdgeNgram };
  Kind kind = Kind::kLowercase;
  int minGram = 1;  // edge_ngram: shortest prefix kept, in code points
  int maxGram = 2;  // edge_ngram: longest prefix kept, in code points
};

// The keyword tokenizer (the whole text, one token) and its filters in order.
struct Analyzer {
  std::vector<TokenFilter> filters;

  // The tokens of text, in order, duplicates kept.
  std::vector<std::string> tokens(std::string_view text) const;
};

// How one field path ("keyword.prefix") is indexed and searched.
struct FieldAnalysis {
  std::vector<std::string> sourcePath;  // the members of the source that hold its value
  Analyzer index;                       // what the value's tokens are
  Analyzer search;                      // what a query text's tokens are
};

// The analysis of a field path under a root mapping (JSON text, no type
// around it) and the index's flat settings ("index.analysis..." -> the JSON
// text of the value). Nothing when the mapping has no such field, as for an
// index whose documents were mapped dynamically; a refusal text when the
// field is analysed in a way the stand-in does not know.
struct FieldLookup {
  std::optional<FieldAnalysis> field;
  std::string refusal;
};
FieldLookup analyseField(std::string_view mappings, const std::map<std::string, std::string>& settings,
                         std::string_view path);

// Unicode simple lower case, one code point at a time, as the lowercase
// filter does it.
std::string lowerCase(std::string_view text);

}  // namespace suggest::standin
