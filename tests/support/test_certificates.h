// Certificates that a test makes for its own TLS servers: a CA, a server
// certificate it signed for localhost and 127.0.0.1, one it signed for
// another host name only, one for the name localhost alone (no address), and
// a second CA with a server certificate of its own. Written as PEM files
// into a folder of the test's choosing.
#pragma once

#include <string>

#include "support/error.h"

namespace suggest::testing {

struct TestCertificates {
  std::string caFile;         // the CA that signed both server certificates
  std::string otherCaFile;    // a second CA, for the "wrong CA" cases
  std::string certFile;       // for DNS:localhost and IP:127.0.0.1
  std::string keyFile;
  std::string wrongHostCertFile;  // for DNS:elsewhere.invalid only
  std::string wrongHostKeyFile;
  std::string otherCertFile;  // for localhost and 127.0.0.1, signed by the other CA
  std::string otherKeyFile;
  std::string nameOnlyCertFile;  // for DNS:localhost only: a client that asks 127.0.0.1 fails it
  std::string nameOnlyKeyFile;
};

// Makes the keys and certificates in dir (which must exist).
Result<TestCertificates> makeTestCertificates(const std::string& dir);

}  // namespace suggest::testing
