// TLS for the stand-in's connections: a server context made from a PEM
// certificate chain and key, and one connection's reads and writes, over TLS
// or plain TCP alike. A context is read-only once loaded and may be shared by
// every connection thread; a Connection belongs to one thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace suggest::standin {

class TlsContext {
 public:
  // Loads the chain and its key; on failure returns null and sets problem.
  static std::unique_ptr<TlsContext> load(const std::string& certFile, const std::string& keyFile,
                                          std::string& problem);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // The server side of the handshake on an accepted socket; null when it
  // failed (a client that does not trust the certificate, say).
  SSL* accept(int fd) const;

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

class Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}  // ssl null: plain TCP; takes the ssl
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes read (> 0), 0 when the peer closed, < 0 on an error.
  ssize_t receive(char* data, size_t size);
  // Writes head and body whole; false when the connection failed.
  bool sendAll(std::string_view head, std::string_view body);

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace suggest::standin
