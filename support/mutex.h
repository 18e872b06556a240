// A mutex, its scoped lock and a condition variable that clang's
// -Wthread-safety can check: fields marked GUARDED_BY(mu) may only be touched
// with mu held, functions marked REQUIRES(mu) only called with it held.
// Under other compilers the annotations are empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define SUGGEST_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SUGGEST_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SUGGEST_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SUGGEST_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SUGGEST_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) SUGGEST_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) SUGGEST_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) SUGGEST_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) SUGGEST_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SUGGEST_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS SUGGEST_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace suggest {

class CondVar;

// Not recursive. Safe for any number of threads.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds the mutex from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// A condition variable for waits under a Mutex: each wait names the mutex,
// which must be held, is released while waiting and is held again on
// return. Waits may wake spuriously, so callers test their condition in a
// loop. One condition variable serves one mutex only.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }

  // False when the deadline passed.
  bool waitUntil(Mutex& mu, std::chrono::steady_clock::time_point deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool signalled = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }

  void signal() { cv_.notify_one(); }
  void signalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace suggest
