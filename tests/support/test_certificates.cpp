#include "tests/support/test_certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace suggest::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Error opensslError(const std::string& what) {
  char text[256] = {0};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return Error(what + ": " + text);
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for key with the common name cn, signed by issuerKey (its
// own key for a CA). A CA gets the CA extensions, a server its names.
Result<Cert> makeCertificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
                             const char* subjectAltNames) {
  Cert cert(X509_new());
  if (!cert) return opensslError("X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("suggest-rebuild tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name, subjectAltNames);
  }
  if (!ok) return opensslError("adding a certificate extension");
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return opensslError("X509_sign");
  return cert;
}

Result<Key> makeKey() {
  Key key(EVP_RSA_gen(2048));
  if (!key) return opensslError("EVP_RSA_gen");
  return key;
}

Status writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return Error("cannot write " + path);
  const bool ok = cert != nullptr ? PEM_write_X509(out, cert) == 1
                                  : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(out);
  if (!ok) return opensslError("writing " + path);
  return Status::Ok();
}

}  // namespace

Result<TestCertificates> makeTestCertificates(const std::string& dir) {
  TestCertificates files{dir + "/ca.pem",           dir + "/other-ca.pem",   dir + "/server.pem",
                         dir + "/server-key.pem",   dir + "/wrong-host.pem", dir + "/wrong-host-key.pem",
                         dir + "/other-server.pem", dir + "/other-server-key.pem",
                         dir + "/name-only.pem",    dir + "/name-only-key.pem"};
  auto caKey = makeKey();
  auto otherKey = makeKey();
  auto serverKey = makeKey();
  auto wrongHostKey = makeKey();
  auto otherServerKey = makeKey();
  auto nameOnlyKey = makeKey();
  for (auto* key : {&caKey, &otherKey, &serverKey, &wrongHostKey, &otherServerKey, &nameOnlyKey}) {
    if (!key->ok()) return key->error();
  }
  auto ca = makeCertificate(caKey->get(), "suggest-rebuild test CA", nullptr, caKey->get(), 1, nullptr);
  if (!ca) return ca.error();
  auto other = makeCertificate(otherKey->get(), "some other CA", nullptr, otherKey->get(), 2, nullptr);
  if (!other) return other.error();
  auto server = makeCertificate(serverKey->get(), "localhost", ca->get(), caKey->get(), 3,
                                "DNS:localhost,IP:127.0.0.1");
  if (!server) return server.error();
  auto wrongHost = makeCertificate(wrongHostKey->get(), "elsewhere.invalid", ca->get(), caKey->get(), 4,
                                   "DNS:elsewhere.invalid");
  if (!wrongHost) return wrongHost.error();
  auto otherServer = makeCertificate(otherServerKey->get(), "localhost", other->get(), otherKey->get(), 5,
                                     "DNS:localhost,IP:127.0.0.1");
  if (!otherServer) return otherServer.error();
  auto nameOnly = makeCertificate(nameOnlyKey->get(), "localhost", ca->get(), caKey->get(), 6, "DNS:localhost");
  if (!nameOnly) return nameOnly.error();

  const struct {
    const std::string& path;
    X509* cert;
    EVP_PKEY* key;
  } outputs[] = {
      {files.caFile, ca->get(), nullptr},
      {files.otherCaFile, other->get(), nullptr},
      {files.certFile, server->get(), nullptr},
      {files.keyFile, nullptr, serverKey->get()},
      {files.wrongHostCertFile, wrongHost->get(), nullptr},
      {files.wrongHostKeyFile, nullptr, wrongHostKey->get()},
      {files.otherCertFile, otherServer->get(), nullptr},
      {files.otherKeyFile, nullptr, otherServerKey->get()},
      {files.nameOnlyCertFile, nameOnly->get(), nullptr},
      {files.nameOnlyKeyFile, nullptr, nameOnlyKey->get()},
  };
  for (const auto& o : outputs) {
    if (Status s = writePem(o.path, o.cert, o.key); !s) return s.error();
  }
  return files;
}

}  // namespace suggest::testing
