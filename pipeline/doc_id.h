// The document identity of a keyword: the MD5 digest of its UTF-8 bytes,
// written as 32 lower-case hexadecimal digits. The same keyword always lands
// on the same document.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace suggest {

using KeywordDigest = std::array<uint8_t, 16>;

// The 16-byte MD5 digest of keyword; also the compact key of wordMap.
KeywordDigest keywordDigest(std::string_view keyword);

// The digest as 32 lower-case hex digits, in the digest's byte order.
std::string digestHex(const KeywordDigest& digest);

// The same written into out, which is resized to 32 bytes: no allocation
// once out has held an id.
void digestHexInto(const KeywordDigest& digest, std::string& out);

// Reads 32 lower-case hex digits back into the digest; false for any other text.
bool parseDigestHex(std::string_view hex, KeywordDigest& digest);

// digestHex(keywordDigest(keyword)).
std::string documentId(std::string_view keyword);

}  // namespace suggest
