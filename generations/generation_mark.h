// The mark a run leaves in its generation's mapping, under _meta: which run
// created the index, under which lock it ran, and whether the index passed
// its check. A run tells its own generation from any other index of that
// name by the run id (a lost create reply, an index deleted and created
// again by a write, another run's index), and a clean-up tells a checked
// roll-back from a load that never finished by the state.
#pragma once

#include <string>
#include <string_view>

namespace suggest {

// The key of the mark inside the mapping's _meta object.
inline constexpr std::string_view kMarkKey = "suggest_rebuild";

struct GenerationMark {
  std::string run;       // the id of the run that created the generation
  std::string lock;      // "<host name>:<lock file>": the lock that run held
  bool checked = false;  // false: "loading"; true: the check passed ("checked")
};

// The member of _meta that holds the mark:
// "suggest_rebuild":{"run":"...","lock":"...","state":"loading"}.
std::string markMember(const GenerationMark& mark);

// A fresh run id: 32 hexadecimal digits from the system's random source.
std::string newRunId();

}  // namespace suggest
