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

namespace {

// Two hex digits per byte value, and the value of each hex digit (-1 for
// any other byte): one look-up per byte each way.
struct HexTables {
  char pairs[256][2];
  int8_t values[256];
  constexpr HexTables() : pairs(), values() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      pairs[b][0] = kHex[b >> 4];
      pairs[b][1] = kHex[b & 0xF];
      values[b] = b >= '0' && b <= '9' ? static_cast<int8_t>(b - '0')
                  : b >= 'a' && b <= 'f' ? static_cast<int8_t>(b - 'a' + 10)
                                         : int8_t{-1};
    }
  }
};
constexpr HexTables kHexTables;

}  // namespace

void digestHexInto(const KeywordDigest& digest, std::string& out) {
  out.resize(2 * digest.size());
  char* p = out.data();
  for (uint8_t b : digest) {
    *p++ = kHexTables.pairs[b][0];
    *p++ = kHexTables.pairs[b][1];
  }
}

std::string digestHex(const KeywordDigest& digest) {
  std::string hex;
  digestHexInto(digest, hex);
  return hex;
}

bool parseDigestHex(std::string_view hex, KeywordDigest& digest) {
  if (hex.size() != 2 * digest.size()) return false;
  int bad = 0;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = kHexTables.values[static_cast<uint8_t>(hex[2 * i])];
    const int low = kHexTables.values[static_cast<uint8_t>(hex[2 * i + 1])];
    bad |= high | low;  // negative when either is not a digit
    digest[i] = static_cast<uint8_t>(high << 4 | (low & 0xF));
  }
  return bad >= 0;
}

std::string documentId(std::string_view keyword) { return digestHex(keywordDigest(keyword)); }

}  // namespace suggest
