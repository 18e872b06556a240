#include "tools/es-standin/mapping_rules.h"

#include <cstdlib>
#include <vector>

#include "tools/es-standin/json_text.h"

namespace suggest::standin {
namespace {

using Names = std::set<std::string_view>;

// Built-in analysis components, from Elasticsearch's "Built-in analyzer
// reference", "Tokenizer reference", "Token filter reference" and
// "Character filters reference" (reference/current/analysis-*.html) and
// OpenSearch's "Text analysis" pages (docs.opensearch.org/latest/analyzers/),
// which list the same stock names. Plugins (icu_*, kuromoji_*, phonetic,
// ik_*) are not installed on a stock node, and neither are they here.
const Names kBuiltinAnalyzers = {
    "standard", "simple", "whitespace", "stop", "keyword", "pattern", "fingerprint", "arabic", "armenian",
    "basque", "bengali", "brazilian", "bulgarian", "catalan", "cjk", "czech", "danish", "dutch", "english",
    "estonian", "finnish", "french", "galician", "german", "greek", "hindi", "hungarian", "indonesian", "irish",
    "italian", "latvian", "lithuanian", "norwegian", "persian", "portuguese", "romanian", "russian", "sorani",
    "spanish", "swedish", "turkish", "thai"};
const Names kBuiltinTokenizers = {
    "standard", "letter", "lowercase", "whitespace", "uax_url_email", "classic", "thai", "ngram", "edge_ngram",
    "keyword", "pattern", "simple_pattern", "simple_pattern_split", "char_group", "path_hierarchy"};
const Names kBuiltinFilters = {
    "apostrophe", "asciifolding", "cjk_bigram", "cjk_width", "classic", "common_grams", "condition",
    "decimal_digit", "delimited_payload", "dictionary_decompounder", "edge_ngram", "elision", "fingerprint",
    "flatten_graph", "hunspell", "hyphenation_decompounder", "keep_types", "keep", "keyword_marker",
    "keyword_repeat", "kstem", "length", "limit", "lowercase", "min_hash", "multiplexer", "ngram",
    "arabic_normalization", "german_normalization", "hindi_normalization", "indic_normalization",
    "persian_normalization", "scandinavian_normalization", "scandinavian_folding", "serbian_normalization",
    "sorani_normalization", "pattern_capture", "pattern_replace", "porter_stem", "predicate_token_filter",
    "remove_duplicates", "reverse", "shingle", "snowball", "stemmer", "stemmer_override", "stop", "synonym",
    "synonym_graph", "trim", "truncate", "unique", "uppercase", "word_delimiter", "word_delimiter_graph"};
const Names kBuiltinCharFilters = {"html_strip", "mapping", "pattern_replace"};

// Field types of a stock node: Elasticsearch's "Field data types"
// (reference/current/mapping-types.html) and OpenSearch's "Supported field
// types" (docs.opensearch.org/latest/field-types/supported-field-types/).
// "string" went in 5.x and is refused like any unknown name.
const Names kFieldTypes = {
    "text", "keyword", "constant_keyword", "wildcard", "match_only_text", "long", "integer", "short", "byte",
    "double", "float", "half_float", "scaled_float", "unsigned_long", "boolean", "date", "date_nanos", "binary",
    "ip", "object", "nested", "flattened", "flat_object", "geo_point", "geo_shape", "point", "shape", "completion",
    "search_as_you_type", "token_count", "alias", "integer_range", "float_range", "long_range", "double_range",
    "date_range", "ip_range", "percolator", "join", "rank_feature", "rank_features", "dense_vector",
    "sparse_vector", "knn_vector", "version", "histogram"};

const Names kNumericTypes = {"long", "integer", "short", "byte", "double", "float", "half_float", "scaled_float",
                             "unsigned_long"};

// Every field mapper takes these (the mapping parameters page,
// reference/current/mapping-params.html): its type, multi-fields, copy_to
// and the meta of 7.6 and later.
const Names kCommonParameters = {"type", "fields", "copy_to", "meta"};

// The parameters each type takes, from its page's "Parameters for ..."
// list: keyword.html#keyword-params, text.html#text-params,
// number.html#number-params, boolean.html#boolean-params,
// date.html#date-params, object.html#object-params, nested.html; the same
// lists stand in OpenSearch's field type pages. Types not listed here are
// not checked further.
const std::map<std::string_view, Names>& typeParameters() {
  static const Names numeric = {"coerce", "boost", "doc_values", "ignore_malformed", "index", "null_value", "store",
                                "script", "on_script_error", "time_series_dimension", "time_series_metric"};
  static const std::map<std::string_view, Names> table = [] {
    std::map<std::string_view, Names> t;
    t["keyword"] = {"boost", "doc_values", "eager_global_ordinals", "ignore_above", "index", "index_options",
                    "norms", "null_value", "store", "similarity", "normalizer", "split_queries_on_whitespace",
                    "script", "on_script_error", "time_series_dimension"};
    t["text"] = {"analyzer", "boost", "eager_global_ordinals", "fielddata", "fielddata_frequency_filter", "index",
                 "index_options", "index_prefixes", "index_phrases", "norms", "position_increment_gap", "store",
                 "search_analyzer", "search_quote_analyzer", "similarity", "term_vector"};
    for (std::string_view type : kNumericTypes) t[type] = numeric;
    t["scaled_float"].insert("scaling_factor");
    t["boolean"] = {"boost", "doc_values", "index", "null_value", "store", "script", "on_script_error"};
    t["date"] = {"boost", "doc_values", "format", "locale", "ignore_malformed", "index", "null_value", "store",
                 "script", "on_script_error"};
    t["date_nanos"] = t["date"];
    t["object"] = {"properties", "dynamic", "enabled", "subobjects"};
    t["nested"] = {"properties", "dynamic", "include_in_parent", "include_in_root"};
    return t;
  }();
  return table;
}

HttpResponse plainRefusal(int status, std::string_view type, std::string_view reason) {
  HttpResponse response;
  response.status = status;
  response.body = errorBody(status, type, reason);
  return response;
}

// A mapping that does not parse: "Failed to parse mapping [type]: ..."
// with the cause of its own type (MapperService.parse wraps it so).
HttpResponse mappingRefusal(std::string_view mappingType, std::string_view causeType, const std::string& reason) {
  HttpResponse response;
  response.status = 400;
  response.body = errorBodyCausedBy(400, "mapper_parsing_exception",
                                    "Failed to parse mapping [" + std::string(mappingType) + "]: " + reason,
                                    causeType, reason);
  return response;
}

// The text of a flat setting's value: a JSON string without its quotes,
// else the JSON text itself.
std::string settingText(const std::string& json) {
  if (json.size() >= 2 && json.front() == '"' && json.back() == '"') return json.substr(1, json.size() - 2);
  return json;
}

// The names of a flat setting that holds one name or a list of them.
std::vector<std::string> settingNames(const std::map<std::string, std::string>& flat, const std::string& key) {
  std::vector<std::string> names;
  auto it = flat.find(key);
  if (it == flat.end()) return names;
  simdjson::dom::parser parser;
  simdjson::dom::element value;
  if (parser.parse(it->second).get(value)) return names;
  std::string_view text;
  simdjson::dom::array list;
  if (!value.get_string().get(text)) {
    // "a,b" is a list too, as Settings.getAsList reads it.
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t comma = text.find(',', pos);
      if (comma == std::string_view::npos) comma = text.size();
      if (comma > pos) names.emplace_back(text.substr(pos, comma - pos));
      pos = comma + 1;
    }
  } else if (!value.get_array().get(list)) {
    for (simdjson::dom::element item : list) {
      if (!item.get_string().get(text)) names.emplace_back(text);
    }
  }
  return names;
}

// The components of one kind that the settings define: name -> "type"
// (empty when the definition has none).
std::map<std::string, std::string> definedComponents(const std::map<std::string, std::string>& flat,
                                                     std::string_view kind) {
  const std::string prefix = "index.analysis." + std::string(kind) + ".";
  std::map<std::string, std::string> found;
  for (auto it = flat.lower_bound(prefix); it != flat.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    const std::string rest = it->first.substr(prefix.size());
    const size_t dot = rest.find('.');
    const std::string name = rest.substr(0, dot);
    std::string& type = found[name];
    if (dot != std::string::npos && rest.substr(dot + 1) == "type") type = settingText(it->second);
  }
  return found;
}

bool isTrue(simdjson::dom::element value) {
  bool flag = false;
  std::string_view text;
  if (!value.get_bool().get(flag)) return flag;
  return !value.get_string().get(text) && text == "true";
}

// The 400 of a parameter the field's type does not take: 6.x lists it as
// DocumentMapperParser.checkNoRemainingFields does, 7.10 and later name it
// as FieldMapper.Parameter does.
HttpResponse unknownParameter(std::string_view mappingType, std::string_view field, std::string_view type,
                              std::string_view parameter, simdjson::dom::element value,
                              const MappingWording& wording) {
  std::string shown;
  std::string_view text;
  shown = value.get_string().get(text) ? simdjson::to_string(value) : std::string(text);
  const std::string reason =
      wording.legacy ? "Mapping definition for [" + std::string(field) + "] has unsupported parameters:  [" +
                           std::string(parameter) + " : " + shown + "]"
                     : "unknown parameter [" + std::string(parameter) + "] on mapper [" + std::string(field) +
                           "] of type [" + std::string(type) + "]";
  return mappingRefusal(mappingType, "mapper_parsing_exception", reason);
}

class FieldChecker {
 public:
  FieldChecker(std::string_view mappingType, const DefinedAnalysis& analysis, const MappingWording& wording)
      : mappingType_(mappingType), analysis_(analysis), wording_(wording) {}

  std::optional<HttpResponse> properties(simdjson::dom::element value) {
    simdjson::dom::object fields;
    if (value.get_object().get(fields)) {
      return mappingRefusal(mappingType_, "mapper_parsing_exception", "[properties] must be an object");
    }
    for (auto [name, definition] : fields) {
      if (auto refusal = field(name, definition, true)) return refusal;
    }
    return std::nullopt;
  }

 private:
  // One field (or a multi-field under "fields"): its type known, each
  // parameter taken by that type, the analyzers it names defined.
  std::optional<HttpResponse> field(std::string_view name, simdjson::dom::element value, bool mayHaveFields) {
    simdjson::dom::object definition;
    if (value.get_object().get(definition)) {
      return mappingRefusal(mappingType_, "mapper_parsing_exception",
                            "Expected map for property [fields] on field [" + std::string(name) + "] but got a " +
                                (value.is_string() ? "class java.lang.String" : "class java.lang.Object"));
    }
    std::string_view type;
    simdjson::dom::element typeValue;
    if (definition["type"].get(typeValue)) {
      // ObjectMapper.TypeParser: no type but properties is an object.
      if (definition["properties"].error() == simdjson::SUCCESS) {
        type = "object";
      } else {
        return mappingRefusal(mappingType_, "mapper_parsing_exception",
                              "No type specified for field [" + std::string(name) + "]");
      }
    } else if (typeValue.get_string().get(type)) {
      return mappingRefusal(mappingType_, "mapper_parsing_exception",
                            "No type specified for field [" + std::string(name) + "]");
    }
    if (kFieldTypes.count(type) == 0) {
      return mappingRefusal(mappingType_, "mapper_parsing_exception",
                            "No handler for type [" + std::string(type) + "] declared on field [" + std::string(name) +
                                "]");
    }
    const auto& table = typeParameters();
    auto known = table.find(type);
    const bool object = type == "object" || type == "nested";
    for (auto [parameter, parameterValue] : definition) {
      if (known == table.end()) break;  // a type not checked further
      const bool common = kCommonParameters.count(parameter) != 0 && !(object && parameter != "type");
      if (!common && known->second.count(parameter) == 0) {
        return unknownParameter(mappingType_, name, type, parameter, parameterValue, wording_);
      }
    }
    for (const char* key : {"analyzer", "search_analyzer", "search_quote_analyzer"}) {
      std::string_view analyzer;
      if (definition[key].get(analyzer)) continue;
      if (kBuiltinAnalyzers.count(analyzer) == 0 && analysis_.analyzers.count(std::string(analyzer)) == 0) {
        // FieldMapper.Parameter.analyzerParam.
        return mappingRefusal(mappingType_, "illegal_argument_exception",
                              "analyzer [" + std::string(analyzer) + "] has not been configured in mappings");
      }
    }
    std::string_view normalizer;
    if (!definition["normalizer"].get(normalizer) && analysis_.normalizers.count(std::string(normalizer)) == 0 &&
        !(normalizer == "lowercase" && !wording_.legacy)) {
      // KeywordFieldMapper: only defined normalizers, and the built-in
      // "lowercase" of 7.x and later.
      return mappingRefusal(mappingType_, "mapper_parsing_exception",
                            "normalizer [" + std::string(normalizer) + "] not found for field [" + std::string(name) +
                                "]");
    }
    simdjson::dom::element inner;
    if (object && !definition["properties"].get(inner)) {
      if (auto refusal = properties(inner)) return refusal;
    }
    simdjson::dom::object subFields;
    if (!object && mayHaveFields && !definition["fields"].get_object().get(subFields)) {
      for (auto [subName, subDefinition] : subFields) {
        if (auto refusal = field(subName, subDefinition, false)) return refusal;
      }
    }
    return std::nullopt;
  }

  std::string_view mappingType_;
  const DefinedAnalysis& analysis_;
  const MappingWording& wording_;
};

enum class Dynamic { kInherit, kTrue, kFalse, kStrict };

Dynamic dynamicOf(simdjson::dom::object definition) {
  simdjson::dom::element value;
  if (definition["dynamic"].get(value)) return Dynamic::kInherit;
  std::string_view text;
  if (!value.get_string().get(text)) {
    if (text == "strict") return Dynamic::kStrict;
    if (text == "false" || text == "false_allow_templates") return Dynamic::kFalse;
    if (text == "strict_allow_templates") return Dynamic::kStrict;
    return Dynamic::kTrue;
  }
  return isTrue(value) ? Dynamic::kTrue : Dynamic::kFalse;
}

}  // namespace

struct DocumentRules::Field {
  enum class Kind { kObject, kInteger, kDecimal, kBoolean, kText, kOther };
  Kind kind = Kind::kObject;
  std::string type;  // as the mapping names it
  std::string path;  // "a.b"; empty for the root
  Dynamic dynamic = Dynamic::kInherit;
  std::map<std::string, std::shared_ptr<const Field>, std::less<>> children;
};

namespace {

using Field = DocumentRules::Field;

std::shared_ptr<const Field> compileField(simdjson::dom::object definition, std::string path, bool root,
                                          bool& interesting) {
  auto field = std::make_shared<Field>();
  field->path = std::move(path);
  std::string_view type = "object";
  if (!root && definition["type"].get(type)) type = "object";
  field->type = std::string(type);
  if (type == "object" || type == "nested") {
    field->kind = Field::Kind::kObject;
    field->dynamic = dynamicOf(definition);
    if (field->dynamic == Dynamic::kStrict) interesting = true;
    simdjson::dom::object properties;
    if (!definition["properties"].get_object().get(properties)) {
      for (auto [name, value] : properties) {
        simdjson::dom::object child;
        if (value.get_object().get(child)) continue;
        const std::string childPath = field->path.empty() ? std::string(name) : field->path + "." + std::string(name);
        field->children.emplace(std::string(name), compileField(child, childPath, false, interesting));
      }
    }
    return field;
  }
  interesting = true;
  if (type == "long" || type == "integer" || type == "short" || type == "byte" || type == "unsigned_long") {
    field->kind = Field::Kind::kInteger;
  } else if (kNumericTypes.count(type) != 0) {
    field->kind = Field::Kind::kDecimal;
  } else if (type == "boolean") {
    field->kind = Field::Kind::kBoolean;
  } else if (type == "keyword" || type == "text" || type == "constant_keyword" || type == "wildcard" ||
             type == "match_only_text") {
    field->kind = Field::Kind::kText;
  } else {
    field->kind = Field::Kind::kOther;
  }
  return field;
}

// A number as the numeric field types take it: a JSON number, or a string
// that parses as one (coerce is on by default).
bool isNumeric(simdjson::dom::element value) {
  if (value.is_number()) return true;
  std::string_view text;
  if (value.get_string().get(text) || text.empty()) return false;
  const std::string copy(text);
  char* end = nullptr;
  (void)std::strtod(copy.c_str(), &end);
  return end != nullptr && *end == '\0';
}

std::string preview(simdjson::dom::element value) {
  std::string_view text;
  if (!value.get_string().get(text)) return std::string(text);
  return simdjson::to_string(value);
}

}  // namespace

std::optional<HttpResponse> checkAnalysis(const std::map<std::string, std::string>& flat, DefinedAnalysis& out) {
  const auto tokenizers = definedComponents(flat, "tokenizer");
  const auto filters = definedComponents(flat, "filter");
  const auto charFilters = definedComponents(flat, "char_filter");
  // AnalysisRegistry.buildMapping: every defined component has a type that
  // the node knows.
  struct Kind {
    const char* name;
    const std::map<std::string, std::string>* defined;
    const Names* builtin;
  };
  for (const Kind& kind : {Kind{"tokenizer", &tokenizers, &kBuiltinTokenizers},
                           Kind{"filter", &filters, &kBuiltinFilters},
                           Kind{"char_filter", &charFilters, &kBuiltinCharFilters}}) {
    for (const auto& [name, type] : *kind.defined) {
      if (type.empty()) {
        return plainRefusal(400, "illegal_argument_exception",
                            std::string(kind.name) + " [" + name + "] must specify either an analyzer type, or a tokenizer");
      }
      if (kind.builtin->count(type) == 0) {
        return plainRefusal(400, "illegal_argument_exception",
                            "Unknown " + std::string(kind.name) + " type [" + type + "] for [" + name + "]");
      }
    }
  }
  auto knows = [](const std::map<std::string, std::string>& defined, const Names& builtin, const std::string& name) {
    return defined.count(name) != 0 || builtin.count(name) != 0;
  };
  for (const auto& [name, type] : definedComponents(flat, "analyzer")) {
    const std::string base = "index.analysis.analyzer." + name + ".";
    const bool hasTokenizer = flat.count(base + "tokenizer") != 0;
    if (type.empty() && !hasTokenizer) {
      return plainRefusal(400, "illegal_argument_exception",
                          "analyzer [" + name + "] must specify either an analyzer type, or a tokenizer");
    }
    if (!type.empty() && type != "custom") {
      if (kBuiltinAnalyzers.count(type) == 0) {
        return plainRefusal(400, "illegal_argument_exception", "Unknown analyzer type [" + type + "] for [" + name + "]");
      }
      out.analyzers.insert(name);
      continue;
    }
    // CustomAnalyzerProvider.build.
    const std::vector<std::string> tokenizer = settingNames(flat, base + "tokenizer");
    if (tokenizer.empty()) {
      return plainRefusal(400, "illegal_argument_exception",
                          "Custom Analyzer [" + name + "] must be configured with a tokenizer");
    }
    if (!knows(tokenizers, kBuiltinTokenizers, tokenizer.front())) {
      return plainRefusal(400, "illegal_argument_exception",
                          "Custom Analyzer [" + name + "] failed to find tokenizer under name [" + tokenizer.front() +
                              "]");
    }
    for (const std::string& charFilter : settingNames(flat, base + "char_filter")) {
      if (!knows(charFilters, kBuiltinCharFilters, charFilter)) {
        return plainRefusal(400, "illegal_argument_exception",
                            "Custom Analyzer [" + name + "] failed to find char_filter under name [" + charFilter +
                                "]");
      }
    }
    for (const std::string& filter : settingNames(flat, base + "filter")) {
      if (!knows(filters, kBuiltinFilters, filter)) {
        return plainRefusal(400, "illegal_argument_exception",
                            "Custom Analyzer [" + name + "] failed to find filter under name [" + filter + "]");
      }
    }
    out.analyzers.insert(name);
  }
  // CustomNormalizerProvider: filters only, each one known.
  for (const auto& [name, type] : definedComponents(flat, "normalizer")) {
    for (const std::string& filter : settingNames(flat, "index.analysis.normalizer." + name + ".filter")) {
      if (!knows(filters, kBuiltinFilters, filter)) {
        return plainRefusal(400, "illegal_argument_exception",
                            "Custom normalizer [" + name + "] failed to find filter under name [" + filter + "]");
      }
    }
    out.normalizers.insert(name);
  }
  return std::nullopt;
}

std::optional<HttpResponse> checkFieldMappings(simdjson::dom::object root, std::string_view mappingType,
                                               const DefinedAnalysis& analysis, const MappingWording& wording) {
  simdjson::dom::element properties;
  if (root["properties"].get(properties)) return std::nullopt;
  FieldChecker checker(mappingType, analysis, wording);
  return checker.properties(properties);
}

std::optional<HttpResponse> mergeRootMapping(std::string_view current, simdjson::dom::object update,
                                             const MappingWording& wording, std::string& merged) {
  simdjson::dom::parser parser;
  simdjson::dom::object existing;
  if (parser.parse(current.data(), current.size(), true).get_object().get(existing)) {
    merged = simdjson::to_string(update);
    return std::nullopt;
  }
  simdjson::dom::object newProperties;
  const bool hasNewProperties = !update["properties"].get_object().get(newProperties);
  // Fields keep their type: MapperService's merge refuses a change.
  simdjson::dom::object oldProperties;
  std::map<std::string, std::string> properties;  // name -> definition text
  const bool hasOldProperties = !existing["properties"].get_object().get(oldProperties);
  if (hasOldProperties) {
    for (auto [name, definition] : oldProperties) properties[std::string(name)] = simdjson::to_string(definition);
  }
  if (hasNewProperties) {
    for (auto [name, definition] : newProperties) {
      std::string_view newType = "object", oldType = "object";
      if (definition["type"].get(newType)) newType = "object";
      simdjson::dom::element old;
      if (!hasOldProperties || oldProperties[name].get(old)) {
        properties[std::string(name)] = simdjson::to_string(definition);
        continue;
      }
      if (old["type"].get(oldType)) oldType = "object";
      if (oldType != newType) {
        const std::string reason =
            wording.legacy ? "mapper [" + std::string(name) + "] of different type, current_type [" +
                                 std::string(oldType) + "], merged_type [" + std::string(newType) + "]"
                           : "mapper [" + std::string(name) + "] cannot be changed from type [" + std::string(oldType) +
                                 "] to [" + std::string(newType) + "]";
        return plainRefusal(400, "illegal_argument_exception", reason);
      }
      properties[std::string(name)] = simdjson::to_string(definition);
    }
  }
  // Every other member of the root: the update's value when it has one.
  std::map<std::string, std::string> members;
  for (auto [key, value] : existing) {
    if (key != "properties") members[std::string(key)] = simdjson::to_string(value);
  }
  for (auto [key, value] : update) {
    if (key != "properties") members[std::string(key)] = simdjson::to_string(value);
  }
  merged = "{";
  for (const auto& [key, value] : members) {
    if (merged.size() > 1) merged += ',';
    appendJsonString(merged, key);
    merged += ':' + value;
  }
  if (!properties.empty()) {
    if (merged.size() > 1) merged += ',';
    merged += "\"properties\":{";
    bool first = true;
    for (const auto& [name, definition] : properties) {
      if (!first) merged += ',';
      first = false;
      appendJsonString(merged, name);
      merged += ':' + definition;
    }
    merged += '}';
  }
  merged += '}';
  return std::nullopt;
}

std::shared_ptr<const DocumentRules> DocumentRules::compile(simdjson::dom::object root, const MappingWording& wording) {
  bool interesting = false;
  std::shared_ptr<const Field> field = compileField(root, "", true, interesting);
  if (!interesting) return nullptr;
  auto rules = std::shared_ptr<DocumentRules>(new DocumentRules(wording));
  rules->root_ = std::move(field);
  return rules;
}

namespace {

struct DocumentChecker {
  const MappingWording& wording;
  std::string_view id;

  std::optional<ItemError> object(simdjson::dom::object source, const Field& field, Dynamic inherited) {
    const Dynamic dynamic = field.dynamic == Dynamic::kInherit ? inherited : field.dynamic;
    for (auto [key, value] : source) {
      // A dotted name stands for the objects it passes through.
      const Field* at = &field;
      std::string_view rest = key;
      Dynamic atDynamic = dynamic;
      while (true) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        auto child = at->children.find(part);
        if (child == at->children.end()) {
          if (atDynamic != Dynamic::kStrict) break;
          // StrictDynamicMappingException: the object's full name, the
          // root's being its type's.
          return ItemError{"strict_dynamic_mapping_exception",
                           "mapping set to strict, dynamic introduction of [" + std::string(part) + "] within [" +
                               (at->path.empty() ? wording.rootName : at->path) + "] is not allowed"};
        }
        at = child->second.get();
        if (dot == std::string_view::npos) {
          if (auto refused = valueOf(value, *at, atDynamic)) return refused;
          break;
        }
        if (at->kind != Field::Kind::kObject) break;
        if (at->dynamic != Dynamic::kInherit) atDynamic = at->dynamic;
        rest = rest.substr(dot + 1);
      }
    }
    return std::nullopt;
  }

  std::optional<ItemError> valueOf(simdjson::dom::element value, const Field& field, Dynamic dynamic) {
    simdjson::dom::array list;
    if (!value.get_array().get(list)) {
      for (simdjson::dom::element item : list) {
        if (auto refused = valueOf(item, field, dynamic)) return refused;
      }
      return std::nullopt;
    }
    if (value.is_null()) return std::nullopt;
    simdjson::dom::object inner;
    const bool isObject = !value.get_object().get(inner);
    bool ok = true;
    switch (field.kind) {
      case Field::Kind::kObject:
        if (isObject) return object(inner, field, dynamic);
        return ItemError{"mapper_parsing_exception",
                         "object mapping for [" + field.path + "] tried to parse field [" + field.path +
                             "] as object, but found a concrete value"};
      case Field::Kind::kInteger:
      case Field::Kind::kDecimal:
        ok = !isObject && isNumeric(value);
        break;
      case Field::Kind::kBoolean: {
        std::string_view text;
        ok = value.is_bool() || (!value.get_string().get(text) && (text == "true" || text == "false" || text.empty()));
        break;
      }
      case Field::Kind::kText:
        ok = !isObject;
        break;
      case Field::Kind::kOther:
        break;
    }
    if (ok) return std::nullopt;
    // FieldMapper.parse's failure: 7.x and later add the id and a preview.
    std::string reason = "failed to parse field [" + field.path + "] of type [" + field.type + "]";
    if (!wording.legacy) reason += " in document with id '" + std::string(id) + "'. Preview of field's value: '" + preview(value) + "'";
    return ItemError{"mapper_parsing_exception", reason};
  }
};

}  // namespace

std::optional<ItemError> DocumentRules::check(std::string_view source, std::string_view id) const {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(source.data(), source.size(), true).get_object().get(object)) return std::nullopt;
  DocumentChecker checker{wording_, id};
  return checker.object(object, *root_, Dynamic::kTrue);
}

}  // namespace suggest::standin
