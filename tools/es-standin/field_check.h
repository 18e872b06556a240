// What an index's mapped field types refuse in a document, as a node's field
// parsers refuse it: a value that is no number for long, integer, short,
// byte, double, float and half_float (numbers out of the type's range and
// non-finite ones too), a value other than true, false, "true", "false" and
// "" for boolean, and an object for keyword and text. Such a document fails
// its bulk item with 400 mapper_parsing_exception and is not stored. Only the
// top-level properties of the mapping are checked; dynamic mapping, dates and
// the other types take any value here.
#pragma once

#include <simdjson.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace suggest::standin {

// The top-level fields of a mapping whose type refuses some values, by name.
struct MappedFields {
  std::map<std::string, std::string, std::less<>> types;  // field -> type, e.g. "keyword" -> "long"
};

// The checked fields of a root mapping ({"properties":{...}}); nullptr when
// it has none (or cannot be read), so that a bulk skips the check.
std::shared_ptr<const MappedFields> mappedFields(std::string_view mappingsJson);

struct FieldRefusal {
  std::string reason;  // "failed to parse field [f] of type [long] in document with id 'i'. Preview of ..."
  std::string causeType;
  std::string causeReason;
};

// Why a node refuses the document `source` (with the id `id`) under `fields`;
// nothing when it takes it.
std::optional<FieldRefusal> refuseFields(const MappedFields& fields, simdjson::dom::object source, std::string_view id);

}  // namespace suggest::standin
