// One node of the cluster as the connection knows it.
#pragma once

#include <atomic>
#include <string>

#include "support/mutex.h"

namespace suggest {

// May be used from any number of threads at once.
struct NodeConn {
  NodeConn(std::string nodeId, std::string nodeUrl) : id(std::move(nodeId)), url(std::move(nodeUrl)) {}

  // The node's key in the nodes-info reply; empty for a configured URL that
  // is used as it is (discovery off).
  const std::string id;
  // scheme://host:port, no trailing slash; a configured URL keeps its path.
  const std::string url;
  std::atomic<bool> dead{false};

  // "id at url", or the URL alone for a configured one.
  std::string describe() const { return id.empty() ? url : id + " at " + url; }

  // Why the node was last found dead, for the error that names every node.
  void noteFailure(std::string why) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    failure_ = std::move(why);
  }
  std::string lastFailure() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return failure_;
  }

 private:
  mutable Mutex mu_;
  std::string failure_ GUARDED_BY(mu_);
};

}  // namespace suggest
