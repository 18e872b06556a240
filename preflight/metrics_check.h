// Preflight check of the metrics file's folder: the running user can create
// a file there, as a run does when it writes the file through a temporary
// one beside it. The check creates such a temporary file and removes it at
// once; the metrics file itself is never touched.
#pragma once

#include <string>

#include "preflight/check_line.h"

namespace suggest {

// "metrics file". A folder where no file can be created is a warning: a run
// logs that it could not write the file and keeps its exit status.
CheckLine checkMetricsFile(const std::string& path);

}  // namespace suggest
