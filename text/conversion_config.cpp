#include "text/conversion_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "support/files.h"

namespace suggest {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Views of an element whose type the caller has checked. (They copy the
// value out of the result, which is a temporary.)
object asObject(element e) {
  object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) return object();
  return o;
}
simdjson::dom::array asArray(element e) {
  simdjson::dom::array a;
  if (e.get_array().get(a) != simdjson::SUCCESS) return simdjson::dom::array();
  return a;
}
std::string_view asString(element e) {
  std::string_view s;
  if (e.get_string().get(s) != simdjson::SUCCESS) return {};
  return s;
}
template <typename T>
T scalar(element e) {
  T v{};
  if (e.get<T>().get(v) != simdjson::SUCCESS) return T{};
  return v;
}

// The value of key; of several equal keys the last counts, as when the
// object is read into a map.
bool findField(const object& obj, std::string_view key, element* value) {
  bool found = false;
  for (auto field : obj) {
    if (field.key == key) {
      *value = field.value;
      found = true;
    }
  }
  return found;
}

// A number the way a JSON value read into a double prints by default: the
// shortest digits that give the value back, in exponent form when the
// exponent is below -4 or at least 6 (1e+06, 1.5e-05), else plainly.
std::string numberText(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, size_t(res.ptr - buf));  // "-d.ddde+XX"
  const size_t e = sci.find('e');
  std::string mantissa(sci.substr(0, e));
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const bool negative = mantissa[0] == '-';
  std::string digits;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::string out = negative ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    const std::string expDigits = std::to_string(std::abs(exp));
    if (expDigits.size() < 2) out += '0';
    out += expDigits;
  } else if (exp < 0) {
    out += "0." + std::string(size_t(-exp - 1), '0') + digits;
  } else if (digits.size() <= size_t(exp) + 1) {
    out += digits + std::string(size_t(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(exp) + 1) + "." + digits.substr(size_t(exp) + 1);
  }
  return out;
}

// A JSON value in the plain form used in messages: map[key:value ...] with
// keys sorted, strings bare, lists as [a b], null as <nil>.
void appendValueText(std::string& out, element value) {
  switch (value.type()) {
    case element_type::OBJECT: {
      std::vector<std::pair<std::string_view, element>> fields;
      for (auto field : asObject(value)) {
        auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == field.key; });
        if (same != fields.end()) {
          same->second = field.value;  // the last of equal keys counts
        } else {
          fields.emplace_back(field.key, field.value);
        }
      }
      std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += "map[";
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ' ';
        out += fields[i].first;
        out += ':';
        appendValueText(out, fields[i].second);
      }
      out += ']';
      return;
    }
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (element item : asArray(value)) {
        if (!first) out += ' ';
        first = false;
        appendValueText(out, item);
      }
      out += ']';
      return;
    }
    case element_type::STRING:
      out += asString(value);
      return;
    case element_type::INT64:
      out += numberText(double(scalar<int64_t>(value)));
      return;
    case element_type::UINT64:
      out += numberText(double(scalar<uint64_t>(value)));
      return;
    case element_type::DOUBLE:
      out += numberText(scalar<double>(value));
      return;
    case element_type::BOOL:
      out += scalar<bool>(value) ? "true" : "false";
      return;
    case element_type::NULL_VALUE:
      out += "<nil>";
      return;
  }
}

class ChainWalker {
 public:
  explicit ChainWalker(ConversionChainVisitor& visitor) : visitor_(visitor) {}

  // One dictionary entry (an object): a "txt" file, or a "group" of entries.
  Status walkEntry(element value) {
    const object entry = asObject(value);
    element type;
    if (!findField(entry, "type", &type)) {
      std::string text = "type not found in ";
      appendValueText(text, value);
      return Error(std::move(text), ErrorKind::kParse);
    }
    if (!type.is_string()) return Error("type should be string", ErrorKind::kParse);
    const std::string_view kind = asString(type);
    if (kind == "txt") {
      element file;
      if (!findField(entry, "file", &file)) return Error("no file field found", ErrorKind::kParse);
      if (!file.is_string()) return Error("file should be string", ErrorKind::kParse);
      return visitor_.addTextDictionary(asString(file));
    }
    if (kind == "group") {
      element dicts;
      if (!findField(entry, "dicts", &dicts)) return Error("no dicts field found", ErrorKind::kParse);
      if (!dicts.is_array()) return Error("dicts field invalid", ErrorKind::kParse);
      for (element item : asArray(dicts)) {
        if (!item.is_object()) return Error("dicts items invalid", ErrorKind::kParse);
        if (Status s = walkEntry(item); !s) return s;
      }
      return Status::Ok();
    }
    return Error("type should be txt or group", ErrorKind::kParse);
  }

 private:
  ConversionChainVisitor& visitor_;
};

}  // namespace

Result<std::string> readConversionConfig(const std::string& path, ConversionChainVisitor& visitor) {
  Result<std::string> content = readWholeFile(path);
  if (!content) return content.error();

  simdjson::dom::parser parser;
  element doc;
  const simdjson::padded_string padded(*content);
  if (auto code = parser.parse(padded).get(doc); code != simdjson::SUCCESS) {
    return Error(simdjson::error_message(code), ErrorKind::kParse);
  }
  if (!doc.is_object()) return Error("top level should be map in " + path, ErrorKind::kParse);
  const object top = asObject(doc);

  element name;
  if (!findField(top, "name", &name)) return Error("name not found in " + path, ErrorKind::kParse);
  if (!name.is_string()) return Error("name should be string in " + path, ErrorKind::kParse);
  element chain;
  if (!findField(top, "conversion_chain", &chain)) {
    return Error("conversion_chain not found in " + path, ErrorKind::kParse);
  }
  if (!chain.is_array()) return Error("conversion_chain should be list in " + path, ErrorKind::kParse);

  ChainWalker walker(visitor);
  for (element pass : asArray(chain)) {
    if (!pass.is_object()) return Error("should be map inside conversion_chain", ErrorKind::kParse);
    element dict;
    if (!findField(asObject(pass), "dict", &dict)) {
      return Error("should have dict inside conversion_chain", ErrorKind::kParse);
    }
    if (!dict.is_object()) continue;  // a "dict" that is no object is skipped
    visitor.beginGroup();
    if (Status s = walker.walkEntry(dict); !s) return s.error();
  }
  return std::string(asString(name));
}

}  // namespace suggest
