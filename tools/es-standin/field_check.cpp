#include "tools/es-standin/field_check.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace suggest::standin {
namespace {

enum class Kind { kInteger, kFloat, kBoolean, kText, kOther };

Kind kindOf(std::string_view type) {
  if (type == "long" || type == "integer" || type == "short" || type == "byte") return Kind::kInteger;
  if (type == "double" || type == "float" || type == "half_float") return Kind::kFloat;
  if (type == "boolean") return Kind::kBoolean;
  if (type == "keyword" || type == "text") return Kind::kText;
  return Kind::kOther;
}

// The range of an integer type.
std::pair<double, double> integerRange(std::string_view type) {
  if (type == "integer") return {-2147483648.0, 2147483647.0};
  if (type == "short") return {-32768.0, 32767.0};
  if (type == "byte") return {-128.0, 127.0};
  return {-9223372036854775808.0, 9223372036854775807.0};
}

// The largest finite value of a floating type.
double floatLimit(std::string_view type) {
  if (type == "float") return std::numeric_limits<float>::max();
  if (type == "half_float") return 65504.0;
  return std::numeric_limits<double>::max();
}

// A decimal number as Java's BigDecimal reads it: sign, digits, fraction,
// exponent, and no white space.
bool isDecimal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// What the reason shows of a value: a string as it is, anything else as its JSON text.
std::string preview(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  return simdjson::minify(value);
}

// The parser's name of a value's first token.
std::string_view tokenName(simdjson::dom::element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::ARRAY: return "START_ARRAY";
    case element_type::OBJECT: return "START_OBJECT";
    case element_type::STRING: return "VALUE_STRING";
    case element_type::NULL_VALUE: return "VALUE_NULL";
    case element_type::BOOL: return value.get_bool().value_unsafe() ? "VALUE_TRUE" : "VALUE_FALSE";
    case element_type::DOUBLE: return "VALUE_NUMBER_FLOAT";
    default: return "VALUE_NUMBER_INT";
  }
}

struct Cause {
  std::string type, reason;
};

// Why a field of `type` refuses one value (not an array), if it does.
std::optional<Cause> refuseValue(std::string_view type, Kind kind, simdjson::dom::element value) {
  using simdjson::dom::element_type;
  const element_type token = value.type();
  if (token == element_type::NULL_VALUE) return std::nullopt;
  switch (kind) {
    case Kind::kText:
      if (token == element_type::OBJECT) return Cause{"illegal_state_exception", "Can't get text on a START_OBJECT"};
      return std::nullopt;
    case Kind::kBoolean: {
      std::string_view text;
      if (token == element_type::BOOL) return std::nullopt;
      if (value.get_string().get(text) != simdjson::SUCCESS) {
        return Cause{"json_parse_exception", "Current token (" + std::string(tokenName(value)) + ") not of boolean type"};
      }
      if (text.empty() || text == "true" || text == "false") return std::nullopt;
      return Cause{"illegal_argument_exception",
                   "Failed to parse value [" + std::string(text) + "] as only [true] or [false] are allowed."};
    }
    case Kind::kInteger:
    case Kind::kFloat: {
      double number = 0;
      std::string_view text;
      if (value.get_string().get(text) == simdjson::SUCCESS) {
        if (text.empty()) return std::nullopt;  // an empty string stands for null
        const std::string_view digits = kind == Kind::kFloat ? trimmed(text) : text;
        // Java's parser of doubles reads these words too; the range check below refuses them.
        const bool word = kind == Kind::kFloat && (digits == "NaN" || digits == "Infinity" ||
                                                   digits == "+Infinity" || digits == "-Infinity");
        if (!word && !isDecimal(digits)) {
          return Cause{kind == Kind::kFloat ? "number_format_exception" : "illegal_argument_exception",
                       "For input string: \"" + std::string(text) + "\""};
        }
        number = word ? (digits == "NaN" ? std::nan("") : std::numeric_limits<double>::infinity())
                      : std::strtod(std::string(digits).c_str(), nullptr);
      } else if (value.get_double().get(number) != simdjson::SUCCESS) {
        return Cause{"json_parse_exception",
                     "Current token (" + std::string(tokenName(value)) + ") not numeric, can not use numeric value accessors"};
      }
      if (kind == Kind::kFloat) {
        if (!std::isfinite(number) || std::fabs(number) > floatLimit(type)) {
          return Cause{"illegal_argument_exception",
                       "[" + std::string(type) + "] supports only finite values, but got [" + preview(value) + "]"};
        }
        return std::nullopt;
      }
      // Integer types take a fraction and drop it.
      const auto [low, high] = integerRange(type);
      const double whole = std::trunc(number);
      if (!(whole >= low && whole <= high)) {
        return Cause{"illegal_argument_exception",
                     "Value [" + preview(value) + "] is out of range for " + (type == "integer" ? "an " : "a ") +
                         std::string(type)};
      }
      return std::nullopt;
    }
    case Kind::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const MappedFields> mappedFields(std::string_view mappingsJson) {
  simdjson::dom::parser parser;
  simdjson::dom::object properties;
  if (parser.parse(mappingsJson).at_key("properties").get_object().get(properties)) return nullptr;
  auto fields = std::make_shared<MappedFields>();
  for (auto [name, field] : properties) {
    std::string_view type;
    if (field.at_key("type").get_string().get(type) == simdjson::SUCCESS && kindOf(type) != Kind::kOther) {
      fields->types.emplace(std::string(name), std::string(type));
    }
  }
  if (fields->types.empty()) return nullptr;
  return fields;
}

std::optional<FieldRefusal> refuseFields(const MappedFields& fields, simdjson::dom::object source, std::string_view id) {
  for (auto [key, value] : source) {
    // A plain variable: a structured binding is not for lambdas to capture
    // under every compiler the project builds with.
    const std::string_view name = key;
    auto mapped = fields.types.find(name);
    if (mapped == fields.types.end()) continue;
    const std::string& type = mapped->second;
    const Kind kind = kindOf(type);
    simdjson::dom::array values;
    const bool many = value.get_array().get(values) == simdjson::SUCCESS;
    auto refuse = [&](simdjson::dom::element one) -> std::optional<FieldRefusal> {
      std::optional<Cause> cause = refuseValue(type, kind, one);
      if (!cause) return std::nullopt;
      return FieldRefusal{"failed to parse field [" + std::string(name) + "] of type [" + type +
                              "] in document with id '" + std::string(id) + "'. Preview of field's value: '" +
                              preview(one) + "'",
                          std::move(cause->type), std::move(cause->reason)};
    };
    if (!many) {
      if (auto refusal = refuse(value)) return refusal;
      continue;
    }
    for (simdjson::dom::element one : values) {
      if (auto refusal = refuse(one)) return refusal;
    }
  }
  return std::nullopt;
}

}  // namespace suggest::standin
