#include "main/driver.h"

namespace suggest {

int runTask(const RunSettings&) { return 0; }

}  // namespace suggest
