#include "tools/es-standin/search.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "tools/es-standin/es_error.h"
#include "tools/es-standin/json_text.h"
#include "tools/es-standin/text_analysis.h"

namespace suggest::standin {
namespace {

constexpr int64_t kMaxResultWindow = 10000;

HttpResponse reply(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

HttpResponse parsingError(std::string_view reason) { return reply(400, errorBody(400, "parsing_exception", reason)); }

// A search that failed on the documents, as every shard failing it.
HttpResponse shardFailure(std::string_view type, std::string_view reason) {
  return reply(400, errorBodyCausedBy(400, "search_phase_execution_exception", "all shards failed", type, reason));
}

// A query of the subset, read from the body; score() gives a document's
// score or nothing when it does not match.
class Query {
 public:
  virtual ~Query() = default;
  // Resolves field names against one index; a refusal text, or "".
  virtual std::string prepare(const SearchTarget& target) = 0;
  // The document's score, or nothing; a failure text in `failure`.
  virtual std::optional<double> score(simdjson::dom::object source, std::string& failure) const = 0;
};

class MatchAll : public Query {
 public:
  std::string prepare(const SearchTarget&) override { return {}; }
  std::optional<double> score(simdjson::dom::object, std::string&) const override { return 1.0; }
};

// The string values at a path of the source: a string, or the strings of an
// array.
std::vector<std::string_view> valuesAt(simdjson::dom::object source, const std::vector<std::string>& path) {
  simdjson::dom::object object = source;
  simdjson::dom::element at;
  for (size_t i = 0; i < path.size(); ++i) {
    if (object[path[i]].get(at) != simdjson::SUCCESS) return {};
    if (i + 1 < path.size() && at.get_object().get(object) != simdjson::SUCCESS) return {};
  }
  std::vector<std::string_view> values;
  std::string_view text;
  simdjson::dom::array list;
  if (at.get_string().get(text) == simdjson::SUCCESS) {
    values.push_back(text);
  } else if (at.get_array().get(list) == simdjson::SUCCESS) {
    for (simdjson::dom::element item : list) {
      if (item.get_string().get(text) == simdjson::SUCCESS) values.push_back(text);
    }
  }
  return values;
}

class MultiMatch : public Query {
 public:
  MultiMatch(std::string text, std::vector<std::string> fields) : text_(std::move(text)), fields_(std::move(fields)) {}

  std::string prepare(const SearchTarget& target) override {
    prepared_.clear();
    for (const std::string& path : fields_) {
      FieldLookup lookup = analyseField(target.mappings, target.settings, path);
      if (!lookup.refusal.empty()) return lookup.refusal;
      if (!lookup.field) continue;  // a field the index does not map matches nothing
      Field field;
      field.sourcePath = lookup.field->sourcePath;
      field.index = lookup.field->index;
      field.queryTokens = lookup.field->search.tokens(text_);
      prepared_.push_back(std::move(field));
    }
    return {};
  }

  std::optional<double> score(simdjson::dom::object source, std::string&) const override {
    for (const Field& field : prepared_) {
      for (std::string_view value : valuesAt(source, field.sourcePath)) {
        for (const std::string& token : field.index.tokens(value)) {
          if (std::find(field.queryTokens.begin(), field.queryTokens.end(), token) != field.queryTokens.end()) {
            return 1.0;
          }
        }
      }
    }
    return std::nullopt;
  }

 private:
  struct Field {
    std::vector<std::string> sourcePath;
    Analyzer index;
    std::vector<std::string> queryTokens;
  };
  std::string text_;
  std::vector<std::string> fields_;
  std::vector<Field> prepared_;
};

// field_value_factor: modifier(factor * value), value the document's number
// or `missing`.
struct ValueFactor {
  std::string field;
  double factor = 1;
  std::string modifier = "none";
  std::optional<double> missing;
};

std::optional<double> applyModifier(const std::string& modifier, double v) {
  if (modifier == "none") return v;
  if (modifier == "log") return std::log10(v);
  if (modifier == "log1p") return std::log10(v + 1);
  if (modifier == "log2p") return std::log10(v + 2);
  if (modifier == "ln") return std::log(v);
  if (modifier == "ln1p") return std::log1p(v);
  if (modifier == "ln2p") return std::log(v + 2);
  if (modifier == "square") return v * v;
  if (modifier == "sqrt") return std::sqrt(v);
  if (modifier == "reciprocal") return 1 / v;
  return std::nullopt;
}

class FunctionScore : public Query {
 public:
  FunctionScore(std::unique_ptr<Query> inner, std::optional<ValueFactor> factor, std::string boostMode,
                bool negativeScoresRefused)
      : inner_(std::move(inner)),
        factor_(std::move(factor)),
        boostMode_(std::move(boostMode)),
        negativeScoresRefused_(negativeScoresRefused) {}

  std::string prepare(const SearchTarget& target) override { return inner_->prepare(target); }

  std::optional<double> score(simdjson::dom::object source, std::string& failure) const override {
    std::optional<double> queryScore = inner_->score(source, failure);
    if (!queryScore || !factor_) return queryScore;
    double value = 0;
    if (source[factor_->field].get_double().get(value) != simdjson::SUCCESS) {
      if (!factor_->missing) {
        failure = "Missing value for field [" + factor_->field + "]";
        return std::nullopt;
      }
      value = *factor_->missing;
    }
    const double modified = *applyModifier(factor_->modifier, factor_->factor * value);
    if (!std::isfinite(modified)) {
      failure = "Result of field modification [" + factor_->modifier + "(" + std::to_string(value) +
                ")] must be a number";
      return std::nullopt;
    }
    double combined = modified;
    if (boostMode_ == "multiply") combined = *queryScore * modified;
    if (boostMode_ == "sum") combined = *queryScore + modified;
    if (boostMode_ == "avg") combined = (*queryScore + modified) / 2;
    if (boostMode_ == "max") combined = std::max(*queryScore, modified);
    if (boostMode_ == "min") combined = std::min(*queryScore, modified);
    if (combined < 0 && negativeScoresRefused_) {
      failure = "function score query returned an invalid score: " + std::to_string(combined);
      return std::nullopt;
    }
    return combined;
  }

 private:
  std::unique_ptr<Query> inner_;
  std::optional<ValueFactor> factor_;
  std::string boostMode_;
  bool negativeScoresRefused_;  // Lucene 8 and later (7.x on): a negative score fails the search
};

struct ParsedQuery {
  std::unique_ptr<Query> query;
  std::string error;
};

ParsedQuery parseQuery(simdjson::dom::element element, bool negativeScoresRefused);

ParsedQuery parseMultiMatch(simdjson::dom::object body) {
  std::string text;
  std::vector<std::string> fields;
  for (auto [key, value] : body) {
    std::string_view string;
    if (key == "query" && value.get_string().get(string) == simdjson::SUCCESS) {
      text = string;
    } else if (simdjson::dom::array list; key == "fields" && value.get_array().get(list) == simdjson::SUCCESS) {
      for (simdjson::dom::element field : list) {
        if (field.get_string().get(string) != simdjson::SUCCESS) return {nullptr, "[multi_match] fields are names"};
        fields.emplace_back(string);
      }
    } else if (key == "type" && value.get_string().get(string) == simdjson::SUCCESS && string == "best_fields") {
      continue;
    } else {
      return {nullptr, "[multi_match] the stand-in knows query, fields and type best_fields only, not [" +
                           std::string(key) + "]"};
    }
  }
  if (fields.empty()) return {nullptr, "[multi_match] the stand-in needs the fields listed"};
  return {std::make_unique<MultiMatch>(std::move(text), std::move(fields)), {}};
}

ParsedQuery parseFunctionScore(simdjson::dom::object body, bool negativeScoresRefused) {
  std::unique_ptr<Query> inner = std::make_unique<MatchAll>();
  std::optional<ValueFactor> factor;
  std::string boostMode = "multiply";
  for (auto [key, value] : body) {
    std::string_view string;
    if (key == "query") {
      ParsedQuery parsed = parseQuery(value, negativeScoresRefused);
      if (!parsed.query) return parsed;
      inner = std::move(parsed.query);
    } else if (simdjson::dom::object members;
               key == "field_value_factor" && value.get_object().get(members) == simdjson::SUCCESS) {
      ValueFactor f;
      for (auto [member, setting] : members) {
        if (member == "field" && setting.get_string().get(string) == simdjson::SUCCESS) {
          f.field = string;
        } else if (member == "modifier" && setting.get_string().get(string) == simdjson::SUCCESS) {
          f.modifier = string;
          if (!applyModifier(f.modifier, 1)) return {nullptr, "Illegal modifier: " + f.modifier};
        } else if (member == "factor" && setting.is_number()) {
          f.factor = setting.get_double().value();
        } else if (member == "missing" && setting.is_number()) {
          f.missing = setting.get_double().value();
        } else {
          return {nullptr, "[field_value_factor] unknown or malformed member [" + std::string(member) + "]"};
        }
      }
      if (f.field.empty()) return {nullptr, "[field_value_factor] required field 'field' missing"};
      factor = std::move(f);
    } else if (key == "boost_mode" && value.get_string().get(string) == simdjson::SUCCESS) {
      boostMode = string;
      static const char* kModes[] = {"multiply", "replace", "sum", "avg", "max", "min"};
      if (std::none_of(std::begin(kModes), std::end(kModes), [&](const char* m) { return boostMode == m; })) {
        return {nullptr, "[function_score] illegal boost_mode [" + boostMode + "]"};
      }
    } else {
      return {nullptr, "[function_score] the stand-in knows query, field_value_factor and boost_mode only, not [" +
                           std::string(key) + "]"};
    }
  }
  return {std::make_unique<FunctionScore>(std::move(inner), std::move(factor), std::move(boostMode),
                                          negativeScoresRefused),
          {}};
}

ParsedQuery parseQuery(simdjson::dom::element element, bool negativeScoresRefused) {
  simdjson::dom::object object;
  if (element.get_object().get(object) != simdjson::SUCCESS || object.size() != 1) {
    return {nullptr, "[query] needs an object of one query"};
  }
  auto [name, body] = *object.begin();
  simdjson::dom::object inner;
  if (body.get_object().get(inner) != simdjson::SUCCESS) return {nullptr, "[" + std::string(name) + "] query malformed"};
  if (name == "match_all") return {std::make_unique<MatchAll>(), {}};
  if (name == "multi_match") return parseMultiMatch(inner);
  if (name == "function_score") return parseFunctionScore(inner, negativeScoresRefused);
  return {nullptr, "unknown query [" + std::string(name) + "]"};
}

struct Hit {
  float score;
  std::string index;
  std::string type;
  std::string id;
  std::string source;
};

void appendScore(std::string& out, float score) {
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, score).ptr;
  out.append(digits, end);
  if (std::string_view(digits, end - digits).find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

HttpResponse searchDocuments(std::string_view body, const std::vector<SearchTarget>& targets,
                             const DocumentStore& store, const Dialect& dialect) {
  const auto started = std::chrono::steady_clock::now();
  const bool typed = dialect.types == TypeRule::kRequired;
  std::unique_ptr<Query> query = std::make_unique<MatchAll>();
  int64_t size = 10, from = 0;
  simdjson::dom::parser parser;
  if (!body.empty()) {
    simdjson::dom::object root;
    if (parser.parse(body.data(), body.size()).get_object().get(root) != simdjson::SUCCESS) {
      return parsingError("the search body is not a JSON object");
    }
    for (auto [key, value] : root) {
      if (key == "query") {
        ParsedQuery parsed = parseQuery(value, !typed);
        if (!parsed.query) return parsingError(parsed.error);
        query = std::move(parsed.query);
      } else if ((key == "size" || key == "from") && value.is_int64() && value.get_int64().value() >= 0) {
        (key == "size" ? size : from) = value.get_int64().value();
      } else {
        return parsingError("the stand-in knows query, size and from only, not [" + std::string(key) + "]");
      }
    }
  }
  if (from + size > kMaxResultWindow) {
    return reply(400, errorBodyCausedBy(400, "search_phase_execution_exception", "all shards failed",
                                        "illegal_argument_exception",
                                        "Result window is too large, from + size must be less than or equal to: [" +
                                            std::to_string(kMaxResultWindow) + "] but was [" +
                                            std::to_string(from + size) + "]."));
  }

  std::vector<Hit> hits;
  std::string failure;
  simdjson::dom::parser sourceParser;
  for (const SearchTarget& target : targets) {
    if (std::string refusal = query->prepare(target); !refusal.empty()) return parsingError(refusal);
    store.forEachDocument(target.name, [&](std::string_view type, std::string_view id, std::string_view source) {
      if (!failure.empty()) return;
      simdjson::dom::object object;
      if (sourceParser.parse(source.data(), source.size()).get_object().get(object) != simdjson::SUCCESS) return;
      std::optional<double> score = query->score(object, failure);
      if (score) hits.push_back({static_cast<float>(*score), target.name, std::string(type), std::string(id), {}});
      if (score) hits.back().source = source;
    });
    if (!failure.empty()) return shardFailure("illegal_argument_exception", failure);
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.index != b.index ? a.index < b.index : a.id < b.id;
  });

  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::string out = "{\"took\":";
  appendInt(out, took.count());
  const int64_t shards = static_cast<int64_t>(targets.size());
  out += ",\"timed_out\":false,\"_shards\":{\"total\":";
  appendInt(out, shards);
  out += ",\"successful\":";
  appendInt(out, shards);
  out += ",\"skipped\":0,\"failed\":0},\"hits\":{\"total\":";
  if (typed) {
    appendInt(out, static_cast<int64_t>(hits.size()));
  } else {
    out += "{\"value\":";
    appendInt(out, static_cast<int64_t>(hits.size()));
    out += ",\"relation\":\"eq\"}";
  }
  out += ",\"max_score\":";
  if (hits.empty() || size == 0) {
    out += "null";
  } else {
    appendScore(out, hits.front().score);
  }
  out += ",\"hits\":[";
  for (int64_t i = from; i < from + size && i < static_cast<int64_t>(hits.size()); ++i) {
    const Hit& hit = hits[static_cast<size_t>(i)];
    if (i > from) out += ',';
    out += "{\"_index\":";
    appendJsonString(out, hit.index);
    if (dialect.itemsCarryType()) {
      out += ",\"_type\":";
      appendJsonString(out, hit.type);
    }
    out += ",\"_id\":";
    appendJsonString(out, hit.id);
    out += ",\"_score\":";
    appendScore(out, hit.score);
    out += ",\"_source\":";
    out += hit.source;
    out += '}';
  }
  out += "]}}";
  return reply(200, std::move(out));
}

}  // namespace suggest::standin
