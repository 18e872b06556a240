#include "tools/es-standin/http_compression.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace suggest::standin {
namespace {

constexpr int kGzipWindow = 15 + 16;  // deflate's largest window, as gzip
constexpr int kReplyLevel = 3;        // http.compression_level's default
constexpr size_t kSmallestGzippedReply = 64;

bool holdsTokenNoCase(std::string_view list, std::string_view token) {
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    item = item.substr(0, item.find(';'));  // "gzip;q=1.0"
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

bool bodyIsGzipped(const HttpRequest& request) {
  auto encoding = request.header("content-encoding");
  return encoding && holdsTokenNoCase(*encoding, "gzip");
}

std::optional<std::string> decodeGzippedBody(HttpRequest& request) {
  const std::string_view in = request.body.view();
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindow) != Z_OK) return std::string("out of memory");
  std::string out(std::max<size_t>(in.size() * 6, 4096), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  size_t written = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (written == out.size()) out.resize(out.size() * 2);
    if (out.size() > HttpServer::kMaxBody) break;
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    stream.avail_out = static_cast<uInt>(out.size() - written);
    const uInt before = stream.avail_out;
    rc = inflate(&stream, Z_NO_FLUSH);
    written += before - stream.avail_out;
    if (rc == Z_BUF_ERROR && stream.avail_out > 0) break;  // the input ended early
  }
  const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::string("the body is not whole gzip");
  PaddedBody plain(written);
  std::memcpy(plain.data(), out.data(), written);
  request.body = std::move(plain);
  return std::nullopt;
}

void gzipReplyIfAsked(const HttpRequest& request, HttpResponse& response) {
  auto accepted = request.header("accept-encoding");
  if (!accepted || !holdsTokenNoCase(*accepted, "gzip") || response.body.size() < kSmallestGzippedReply ||
      response.dropConnection) {
    return;
  }
  z_stream stream{};
  if (deflateInit2(&stream, kReplyLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  std::string out(deflateBound(&stream, response.body.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(response.body.data());
  stream.avail_in = static_cast<uInt>(response.body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return;
  response.body = std::move(out);
  response.headers.emplace_back("content-encoding", "gzip");
}

}  // namespace suggest::standin
