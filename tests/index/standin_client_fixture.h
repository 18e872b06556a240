// The fixture the bulk indexer's tests share: a stand-in node of their own,
// a client connected to it, and the lines the indexer writes, kept for the
// test to look at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/es_client.h"
#include "tests/support/standin_process.h"

namespace suggest {

// Lines written by the indexer. sink() may be called from any thread while
// the test reads get() or waits.
class Lines {
 public:
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Waits up to the limit for at least n lines.
  bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (get().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A stand-in and a client for each case; the case's own thread sets them up.
class StandinClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto standin = StandinProcess::start();
    ASSERT_TRUE(standin.ok()) << standin.error().text();
    standin_ = std::move(standin.value());
    EsClientOptions o;
    o.startupDeadline = std::chrono::milliseconds(1000);
    auto client = EsClient::connect({standin_->url()}, o);
    ASSERT_TRUE(client.ok()) << client.error().text();
    client_ = client.value();
  }

  std::unique_ptr<StandinProcess> standin_;
  std::shared_ptr<EsClient> client_;
  Lines output_;
  Lines log_;
};

}  // namespace suggest
