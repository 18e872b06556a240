#include "dictionaries/sensitive_loader.h"

#include "dictionaries/corpus_reader.h"
#include "support/console.h"
#include "text/keyword.h"

namespace suggest {

Status loadSensitive(const std::string& folder, ReferenceDictionaries& dictionaries) {
  Status listed = readCorpusFolder(folder, [&](std::string_view line) {
    dictionaries.sensitiveMap.insert(cleanKeyword(cleanKeyword(line)));
  });
  if (!listed.ok()) return listed;
  writeStdout(dumpSet(dictionaries.sensitiveMap) + "\n");
  return Status::Ok();
}

}  // namespace suggest
