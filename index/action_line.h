// The action line of a bulk request, {"index":{"_index":...,"_id":...,
// "_type":...}}, made once per run from its target: only the id changes
// from one request to the next.
#pragma once

#include <string>
#include <string_view>

#include "index/action_target.h"

namespace suggest {

// Immutable once made: may be used from any number of threads at once.
class ActionLine {
 public:
  explicit ActionLine(const ActionTarget& target);

  // Appends the line for this id, without its "\n". Members that would be
  // empty are left out.
  void append(std::string_view id, std::string& out) const;

  const ActionTarget& target() const { return target_; }

 private:
  ActionTarget target_;
  // What comes before and after an id that needs no escape.
  std::string head_;
  std::string tail_;
};

// The line for one id, made from scratch.
std::string makeActionLine(const ActionTarget& target, std::string_view id);

}  // namespace suggest
