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
