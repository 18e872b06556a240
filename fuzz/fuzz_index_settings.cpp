// The settings file reader on any text: an error or a file whose create and
// restore bodies, with and without a run's mark, and whose mark update are
// JSON objects in both dialects, never a crash.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "generations/generation_mark.h"
#include "generations/index_settings.h"

namespace {

void requireObject(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(body).get_object().get(object)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = suggest::parseIndexSettings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) return 0;
  suggest::ClusterDialect typed, typeless;
  typeless.mappingType.clear();
  requireObject(suggest::createIndexBody(*file, typed));
  requireObject(suggest::createIndexBody(*file, typeless));
  const std::string mark = suggest::markMember({"run", "host:/run/suggest-rebuild/lock", false});
  requireObject(suggest::createIndexBody(*file, typed, mark));
  requireObject(suggest::createIndexBody(*file, typeless, mark));
  requireObject(suggest::markMappingBody(*file, mark));
  requireObject(suggest::restoreSettingsBody(*file));
  return 0;
}
