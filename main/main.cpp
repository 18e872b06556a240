// suggest-rebuild: rebuilds the keyword suggestion index from the warehouse's
// search statistics. No arguments; settings come from the environment.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "main/driver.h"
#include "main/settings.h"
#include "support/console.h"
#include "text/converter.h"
#include "text/keyword.h"
#include "text/pinyin.h"

int main() {
  using namespace suggest;
  // The indexer's batch buffers (5 MiB, kept for the run) are mapped on their
  // own, outside every thread's malloc pool. A chunk's cells (1.4 MB) stay in
  // the pools, where the next chunk reuses them instead of faulting in fresh
  // pages.
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  Result<RunSettings> settings = readRunSettings();
  if (!settings.ok()) {
    writeStderrLine(settings.error().text());
    return 2;
  }
  // Every keyword and dictionary entry passes through the converter, so a run
  // without it could do nothing: stop before the run's clock starts.
  auto converter = Converter::build(settings->conversionDataDir, "t2s");
  if (!converter.ok()) {
    writeStderrLine(converter.error().text());
    return 2;
  }
  installT2s(std::move(converter.value()));
  preparePinyin();  // builds the readings table before the first chunk task
  // _exit: the indexer's threads are still running and must not meet static
  // destructors; everything written went out in single writes already.
  _exit(runTask(*settings));
}
