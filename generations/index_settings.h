// The settings and mappings of a new generation, read from the settings file
// (SUGGEST_INDEX_SETTINGS_FILE or the shipped data/index file), and the
// request bodies made from them: the create body with replicas and refresh
// turned off for the load, and the body that restores them afterwards.
#pragma once

#include <string>
#include <string_view>

#include "index/cluster_dialect.h"
#include "support/error.h"

namespace suggest {

// The file as the requests need it. Member lists are JSON text without the
// braces around them, ready to be joined.
struct IndexSettingsFile {
  std::string settingsMembers;  // members of "settings" other than "index" and the two load settings
  std::string indexMembers;     // members of "settings.index" other than the two load settings
  std::string mappings;         // the typeless root mapping object; empty when the file has none
  std::string mappingMembers;   // members of that object other than "_meta"
  std::string metaMembers;      // members of its "_meta" object, kept beside a run's mark
  std::string replicas = "null";         // "number_of_replicas" after the load; null: the cluster default
  std::string refreshInterval = "null";  // "refresh_interval" after the load; null: the cluster default
};

// Reads the file: a JSON object with at most the members "settings" and
// "mappings", both objects. The load settings may be written
// "number_of_replicas", "index.number_of_replicas" or inside "index"; the
// mappings typeless, or under "search_suggest_type" or "_doc". Errors name
// the path and the problem ("... is not a JSON object").
Result<IndexSettingsFile> readIndexSettingsFile(const std::string& path);
Result<IndexSettingsFile> parseIndexSettings(std::string_view json);

// PUT /<generation>: the file's settings with number_of_replicas 0 and
// refresh_interval "-1"; the mappings under the dialect's mapping type when
// the cluster wants one, else without it. A mark member (markMember) goes
// into the mapping's _meta beside the file's own members.
std::string createIndexBody(const IndexSettingsFile& file, const ClusterDialect& dialect,
                            std::string_view mark = {});

// PUT /<generation>/_mapping with a new mark: the whole _meta, since an
// update replaces the _meta object.
std::string markMappingBody(const IndexSettingsFile& file, std::string_view mark);

// PUT /<generation>/_settings after the load: the file's two values, or null
// for the cluster's defaults.
std::string restoreSettingsBody(const IndexSettingsFile& file);

}  // namespace suggest
