#include "pipeline/doc_id.h"

#include <cstdlib>

#include <openssl/evp.h>

#include "support/console.h"

namespace suggest {
namespace {

// MD5 comes from the default provider, fetched once for the process; each
// thread keeps one digest context so that no call allocates.
const EVP_MD* md5() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

struct ContextHolder {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~ContextHolder() { EVP_MD_CTX_free(ctx); }
};

[[noreturn]] void digestUnavailable() {
  // Only a crypto library without MD5 (a FIPS-only configuration) gets here;
  // without identities no document can be written at all, so the run stops.
  writeStderrLine("md5: digest unavailable in the crypto library");
  std::_Exit(2);
}

}  // namespace

KeywordDigest keywordDigest(std::string_view keyword) {
  thread_local ContextHolder holder;
  KeywordDigest digest{};
  unsigned int size = 0;
  const EVP_MD* md = md5();
  if (md == nullptr || holder.ctx == nullptr ||
      EVP_DigestInit_ex2(holder.ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(holder.ctx, keyword.data(), keyword.size()) != 1 ||
      EVP_DigestFinal_ex(holder.ctx, digest.data(), &size) != 1 || size != digest.size()) {
    digestUnavailable();
  }
  return digest;
}

std::string digestHex(const KeywordDigest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * digest.size(), '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return hex;
}

std::string documentId(std::string_view keyword) { return digestHex(keywordDigest(keyword)); }

}  // namespace suggest
