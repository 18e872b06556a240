// What a run that read its chunks and lost nothing may still have failed to
// do: read any row whole, or deliver any document.
#include "report/run_counts.h"

#include <gtest/gtest.h>

#include <functional>

namespace suggest {
namespace {

TEST(EmptyRunReason, NamesARunThatReadOrDeliveredNothing) {
  struct Case {
    const char* what;
    std::function<void(RunCounts&)> counts;
    const char* reason;  // "" for a run that did its work
  } cases[] = {
      {"a night's work",
       [](RunCounts& c) {
         c.rowsRead = 1000010;
         c.rowReadErrors = 7;
         c.documentsSent = 20000;
         c.documentsDelivered = 20000;
       },
       ""},
      {"every row a read error, though its rest gave documents",
       [](RunCounts& c) {
         c.rowsRead = 1000010;
         c.rowReadErrors = 1000010;
         c.documentsSent = 20000;
         c.documentsDelivered = 20000;
       },
       "no row was read whole: every one of the 1000010 rows read had a read error"},
      {"every row a read error, no document",
       [](RunCounts& c) {
         c.rowsRead = 1000010;
         c.rowReadErrors = 1000010;
       },
       "no document was delivered: every one of the 1000010 rows read had a read error"},
      {"every row skipped or dropped",
       [](RunCounts& c) {
         c.rowsRead = 1000010;
         c.rowsSkipped[0].second = 10;
         c.recordsDropped[0].second = 1000000;
       },
       "no document was delivered: none of the 1000010 rows read gave a document (10 skipped, 1000000 dropped by "
       "the filter)"},
      {"documents sent, none confirmed",
       [](RunCounts& c) {
         c.rowsRead = 1000010;
         c.documentsSent = 20000;
         c.documentsRejected = 20000;
       },
       "no document was delivered: the cluster confirmed none of the 20000 documents sent"},
      {"no row at all", [](RunCounts& c) { c.chunksFailed = 151; }, "no document was delivered: no row was read"},
  };
  for (const Case& c : cases) {
    RunCounts counts = emptyRunCounts();
    c.counts(counts);
    EXPECT_EQ(emptyRunReason(counts), c.reason) << c.what;
  }
}

}  // namespace
}  // namespace suggest
