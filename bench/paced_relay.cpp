// paced_relay: a link of limited speed between the program and a server on
// this machine, for the benchmark of a cluster far away. It listens on
// 127.0.0.1, forwards every connection to 127.0.0.1:<target>, and lets the
// bytes of each direction through no faster than the rate, all connections
// sharing it, as they share one real link; each direction has a rate of its
// own, as a full-duplex link does. On SIGTERM or SIGINT it prints the bytes
// it carried each way and ends.
//
//   paced_relay --target-port P [--listen-port N] [--mbit-per-second R]
// Prints "paced_relay listening on 127.0.0.1:N" once it listens, and at the
// end "upstream B bytes" (towards the server) and "downstream B bytes".
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "tests/support/loopback_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// One direction of the link: a chunk leaves once the chunks before it, of
// whatever connection, have had their time on the wire.
class PacedDirection {
 public:
  explicit PacedDirection(double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

  // Waits until n more bytes have had their time on the link.
  void pass(size_t n) {
    Clock::time_point done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const Clock::time_point start = std::max(Clock::now(), freeAt_);
      freeAt_ = start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(n) / bytesPerSecond_));
      done = freeAt_;
    }
    std::this_thread::sleep_until(done);
    bytes_.fetch_add(n, std::memory_order_relaxed);
  }

  unsigned long long bytes() const { return bytes_.load(); }

 private:
  const double bytesPerSecond_;
  std::mutex mu_;
  Clock::time_point freeAt_{};  // guarded by mu_
  std::atomic<unsigned long long> bytes_{0};
};

// Chunks small enough that the link's time is shared out finely: 16 KiB is
// 1.3 ms at 100 Mbit/s.
constexpr size_t kChunk = 16 * 1024;

void carry(int from, int to, PacedDirection& direction) {
  char buffer[kChunk];
  for (;;) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    direction.pass(static_cast<size_t>(n));
    if (!suggest::sendAll(to, std::string_view(buffer, static_cast<size_t>(n)))) break;
  }
  shutdown(to, SHUT_WR);
  shutdown(from, SHUT_RD);
}

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "paced_relay: %s\nusage: paced_relay --target-port P [--listen-port N] [--mbit-per-second R]\n",
               problem);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int targetPort = 0, listenPort = 0;
  double mbit = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--target-port") {
      targetPort = std::atoi(argv[i + 1]);
    } else if (arg == "--listen-port") {
      listenPort = std::atoi(argv[i + 1]);
    } else if (arg == "--mbit-per-second") {
      mbit = std::atof(argv[i + 1]);
    } else {
      usage("unknown option");
    }
  }
  if (argc % 2 == 0) usage("an option lacks its value");
  if (targetPort <= 0 || targetPort > 65535 || listenPort < 0 || listenPort > 65535 || !(mbit > 0)) {
    usage("--target-port needs a port, --mbit-per-second a rate above 0");
  }

  // Every thread leaves SIGTERM and SIGINT to the main thread's sigwait.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int listener = suggest::listenLoopback(listenPort, 256);
  if (listener < 0) {
    std::fprintf(stderr, "paced_relay: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  const double bytesPerSecond = mbit * 1e6 / 8;
  static PacedDirection upstream(bytesPerSecond), downstream(bytesPerSecond);
  std::printf("paced_relay listening on 127.0.0.1:%d\n", listenPort);
  std::fflush(stdout);

  std::thread([listener, targetPort] {
    for (;;) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      const int server = suggest::connectLoopback(targetPort);
      if (server < 0) {
        close(client);
        continue;
      }
      // Nagle's delay would stand between paced chunks and the peer.
      const int noDelay = 1;
      for (int fd : {client, server}) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
      std::thread([client, server] {
        std::thread back([client, server] { carry(server, client, downstream); });
        carry(client, server, upstream);
        back.join();
        close(client);
        close(server);
      }).detach();
    }
  }).detach();

  int received = 0;
  sigwait(&stops, &received);
  std::printf("upstream %llu bytes\ndownstream %llu bytes\n", upstream.bytes(), downstream.bytes());
  std::fflush(stdout);
  std::_Exit(0);
}
