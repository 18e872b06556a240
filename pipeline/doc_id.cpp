#include "pipeline/doc_id.h"

// The low-level MD5 calls are deprecated in OpenSSL 3 in favour of EVP, but
// they are still part of the library and skip the provider dispatch that
// costs EVP about 80 ns a call: more than half the digest of a keyword.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace suggest {

KeywordDigest keywordDigest(std::string_view keyword) {
  static_assert(MD5_DIGEST_LENGTH == sizeof(KeywordDigest));
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, keyword.data(), keyword.size());
  KeywordDigest digest;
  MD5_Final(digest.data(), &context);
  return digest;
}

void digestHexInto(const KeywordDigest& digest, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.resize(2 * digest.size());
  for (size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
}

std::string digestHex(const KeywordDigest& digest) {
  std::string hex;
  digestHexInto(digest, hex);
  return hex;
}

bool parseDigestHex(std::string_view hex, KeywordDigest& digest) {
  if (hex.size() != 2 * digest.size()) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string documentId(std::string_view keyword) { return digestHex(keywordDigest(keyword)); }

}  // namespace suggest
