// For tests of what a component does when the system has no thread to give:
// a cap on the process's address space that leaves no room for one more
// thread's stack. Root is held to it too, unlike a limit on processes. Use
// it in a death test's child, which has no other thread.
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace suggest::testing {

// Caps the address space a little above what the process uses now and the
// stacks of `threads` more threads, below what one more stack takes, so that
// the thread started after those cannot start.
inline void leaveRoomForThreads(int threads) {
  size_t stack = size_t{8} << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                   static_cast<rlim_t>(threads) * (stack + static_cast<rlim_t>(sysconf(_SC_PAGESIZE))) + stack / 2;
  setrlimit(RLIMIT_AS, &limit);
}

// Leaves no room for the next thread.
inline void leaveNoRoomForAThreadStack() { leaveRoomForThreads(0); }

}  // namespace suggest::testing

// The sanitizers' shadow memory needs an unlimited address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SUGGEST_NO_ADDRESS_SPACE_CAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SUGGEST_NO_ADDRESS_SPACE_CAP 1
#endif
#endif
