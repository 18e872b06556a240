// The parts of the index output that need no server: decoders, URLs, error
// texts, back-off and the bulk body.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <zlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/bulk_reply.h"
#include "index/commit_backoff.h"
#include "index/cluster_warnings.h"
#include "index/es_errors.h"
#include "index/es_url.h"
#include "index/gzip_body.h"
#include "index/nodes_info.h"
#include "index/pending_batch.h"
#include "index/segment_pool.h"

namespace suggest {
namespace {

// An item's error comes in two shapes. An object fills both errorType and errorReason, while a
// plain string goes to errorReason. The first item has no error at all, and its status is read
// even so.
TEST(BulkReplyTest, DecodesErrorsAndItemStatuses) {
  auto reply = decodeBulkReply(
      R"({"took":3,"errors":true,"items":[)"
      R"({"index":{"_index":"i","_type":"t","_id":"1","_version":1,"result":"created","status":201}},)"
      R"({"index":{"_id":"2","status":429,"error":{"type":"es_rejected_execution_exception","reason":"queue full"}}},)"
      R"({"index":{"_id":"3","status":400,"error":"plain text"}}]})");
  // The ASSERT ends the test here on a failed decode, because the lines below dereference the
  // reply and a failed result has no value to read.
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_TRUE(reply->errors);
  EXPECT_TRUE(reply->hasItems);
  ASSERT_EQ(reply->items.size(), 3u);
  EXPECT_EQ(reply->items[0].status, 201);
  EXPECT_EQ(reply->items[1].status, 429);
  EXPECT_EQ(reply->items[1].errorType, "es_rejected_execution_exception");
  EXPECT_EQ(reply->items[1].errorReason, "queue full");
  EXPECT_EQ(reply->items[2].errorReason, "plain text");
}

// Leaving out "items" is not a parse failure. hasItems tells such a reply apart from one that
// carries a list, so a caller need not guess from an empty vector.
TEST(BulkReplyTest, WithoutItems) {
  auto reply = decodeBulkReply(R"({"took":1,"errors":false})");
  ASSERT_TRUE(reply.ok());
  EXPECT_FALSE(reply->errors);
  EXPECT_FALSE(reply->hasItems);
}

TEST(BulkReplyTest, RefusesWhatIsNotABulkReply) {
  // In order: an empty body, text that is not JSON, a top level that is not an object, a
  // non-boolean "errors", "items" as an object, a status given as a string, an item that is a
  // number, a body cut off before its closing "]}", and a complete object with a second one behind
  // it. The last two show that the decoder must reach the true end of the text and find nothing
  // after it.
  for (const char* body : {"", "not json", "[1,2]", R"({"errors":"yes"})", R"({"items":{}})",
                           R"({"errors":true,"items":[{"index":{"status":"x"}}]})", R"({"items":[3]})",
                           R"({"errors":false,"items":[{"index":{"status":201}})", R"({"errors":false} {})"}) {
    auto reply = decodeBulkReply(body);
    ASSERT_FALSE(reply.ok()) << body;
    EXPECT_EQ(reply.error().kind(), ErrorKind::kParse);
  }
}

// A reply buffer read where it lies, with room to spare or none.
TEST(BulkReplyTest, DecodesInPlaceWithOrWithoutPadding) {
  const std::string text = R"({"errors":true,"items":[{"index":{"status":201}},{"index":{"status":503}}]})";
  std::string padded = text;
  // reserve leaves the text alone and only raises the capacity, so at least kBulkReplyPadding
  // bytes exist past its end.
  padded.reserve(text.size() + kBulkReplyPadding);
  std::string tight = text;
  // shrink_to_fit is a request that the library may decline. Where it is honoured, this string has
  // little or no room behind the text, unlike the padded one.
  tight.shrink_to_fit();
  // The loop goes over pointers because copying a std::string does not carry its spare capacity
  // along, and that capacity is the one thing in which the two bodies differ.
  for (const std::string* body : {&padded, &tight}) {
    auto reply = decodeBulkReplyInPlace(*body);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    ASSERT_EQ(reply->items.size(), 2u);
    EXPECT_EQ(reply->items[1].status, 503);
  }
}

// One reply decoded after another into the same storage, as a bulk worker
// does: nothing of the one before may show, and a buffer without room to
// spare is decoded all the same.
TEST(BulkReplyTest, DecodesIntoAKeptReplyWithNothingLeftOfTheOneBefore) {
  // The order of the cases matters, since they share one reply. Three items with long error texts
  // come first, then two items without error texts, then no item list, then a single item. A
  // status, text or flag that was not reset would show up in the next case.
  struct Case {
    const char* body;
    bool errors;
    bool hasItems;
    std::vector<BulkItem> items;
  };
  const std::string longReason = "failed to parse field [yearCount] of type [integer]";
  const std::string longText = "a plain text long enough not to be held inline";
  const Case cases[] = {
      {R"({"errors":true,"items":[{"index":{"status":201}},{"index":{"status":400,"error":)"
       R"({"type":"mapper_parsing_exception","reason":"failed to parse field [yearCount] of type [integer]"}}},)"
       R"({"index":{"status":429,"error":"a plain text long enough not to be held inline"}}]})",
       true, true, {{201, "", ""}, {400, "mapper_parsing_exception", longReason}, {429, "", longText}}},
      {R"({"errors":true,"items":[{"index":{"status":404}},{"index":{"status":503,"error":null}}]})", true, true,
       {{404, "", ""}, {503, "", ""}}},
      {R"({"took":1})", false, false, {}},
      {R"({"errors":false,"items":[{"index":{"status":200}}]})", false, true, {{200, "", ""}}},
  };
  // Declared outside the loop so that its storage carries over from case to case.
  CompactBulkReply reply;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // decodeBulkReplyInto may enlarge the buffer it is given, so it gets a mutable copy and the
    // literal in the case stays available for comparison.
    std::string body = c.body;
    body.shrink_to_fit();  // no room to spare: grown, then read in place
    ASSERT_TRUE(decodeBulkReplyInto(body, reply).ok());
    // Growing the buffer for the decoder must not change the text it holds or its length.
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(reply.errors, c.errors);
    EXPECT_EQ(reply.hasItems, c.hasItems);
    // The size of statuses is the number of items. It is asserted before the loop because item(i)
    // below is called for each expected position.
    ASSERT_EQ(reply.statuses.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) {
      const BulkItem item = reply.item(i);
      EXPECT_EQ(item.status, c.items[i].status) << i;
      EXPECT_EQ(item.errorType, c.items[i].errorType) << i;
      EXPECT_EQ(item.errorReason, c.items[i].errorReason) << i;
    }
  }
  // A failure must be reported even when the storage still holds a good reply from before. Only
  // the returned result is checked here, so a caller should not rely on what the reply contains
  // after a failure.
  std::string broken = R"({"errors":false,"items":[{"index":{"status":"x"}}]})";
  EXPECT_FALSE(decodeBulkReplyInto(broken, reply).ok());
}

// The keys run b, a, c, so a decoder that sorted them by id would fail. A node without an "http"
// section stays in the list with an empty publishAddress, and one without a name is accepted as
// well.
TEST(NodesInfoTest, DecodesNodesInReplyOrder) {
  auto nodes = decodeNodesInfo(
      R"({"_nodes":{"total":3},"cluster_name":"c","nodes":{)"
      R"("b":{"name":"n1","http":{"bound_address":["[::]:9200"],"publish_address":"10.0.0.5:9200"}},)"
      R"("a":{"name":"n2"},)"
      R"("c":{"http":{"publish_address":"host/10.0.0.7:9201"}}}})");
  ASSERT_TRUE(nodes.ok());
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_EQ((*nodes)[0].id, "b");
  EXPECT_EQ((*nodes)[0].publishAddress, "10.0.0.5:9200");
  EXPECT_EQ((*nodes)[1].id, "a");
  EXPECT_EQ((*nodes)[1].publishAddress, "");
  EXPECT_EQ((*nodes)[2].publishAddress, "host/10.0.0.7:9201");
}

TEST(NodesInfoTest, EmptyOrFailed) {
  // A reply without "nodes" decodes to an empty list, which differs from a body that is not a JSON
  // object: that one is an error.
  EXPECT_TRUE(decodeNodesInfo(R"({"cluster_name":"c"})")->empty());
  EXPECT_FALSE(decodeNodesInfo("<html>").ok());
  EXPECT_FALSE(decodeNodesInfo("[]").ok());
}

TEST(NodesInfoTest, UrlFromPublishAddress) {
  struct Case {
    const char* address;
    const char* scheme;
    const char* url;  // nullptr: no URL
  } cases[] = {
      {"10.0.0.5:9200", "http", "http://10.0.0.5:9200"},
      {"es-1.example/10.0.0.5:9200", "http", "http://10.0.0.5:9200"},
      {"inet[/192.168.1.5:9200]", "http", "http://192.168.1.5:9200"},
      {"inet[es-1/192.168.1.5:9200]", "http", "http://192.168.1.5:9200"},
      {"inet[/192.168.1.5]", "http", nullptr},
      {"[::1]:9200", "http", "http://[::1]:9200"},
      {"10.0.0.5", "http", nullptr},
      {"host/10.0.0.5", "http", nullptr},
      {"10.0.0.5:9200", "https", "https://10.0.0.5:9200"},
  };
  for (const Case& c : cases) {
    auto url = nodeUrlFromPublishAddress(c.address, c.scheme);
    if (c.url == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.address;
    } else {
      // value_or turns a missing URL into a readable mismatch, where dereferencing an empty
      // optional would be undefined.
      EXPECT_EQ(url.value_or("<none>"), c.url) << c.address;
    }
  }
}

// By name, a node is reached under the name it publishes beside its address,
// so that a certificate naming only that host verifies; an address without a
// name stays the address.
TEST(NodesInfoTest, UrlFromPublishAddressByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"es-1.example/10.0.0.5:9200", "https://es-1.example:9200"},
      {"localhost/127.0.0.1:39211", "https://localhost:39211"},
      {"es-1.example/[::1]:9200", "https://es-1.example:9200"},
      {"10.0.0.5:9200", "https://10.0.0.5:9200"},
      {"[::1]:9200", "https://[::1]:9200"},
      {"/10.0.0.5:9200", "https://10.0.0.5:9200"},
      {"inet[/192.168.1.5:9200]", "https://192.168.1.5:9200"},
  };
  for (const auto& [address, url] : cases) {
    EXPECT_EQ(nodeUrlFromPublishAddress(address, "https", NodeAddressing::kByName).value_or("<none>"), url) << address;
  }
  EXPECT_FALSE(nodeUrlFromPublishAddress("es-1.example/10.0.0.5", "https", NodeAddressing::kByName));
}

// Configured URLs that all name their hosts make discovered nodes be
// addressed by name; one address among them, and it is by address.
TEST(EsUrlTest, UrlsThatNameTheirHosts) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"https://es1.example:9243"}, true},
      {{"https://localhost:9200", "https://es2:9200"}, true},
      {{"https://127.0.0.1:9200"}, false},
      {{"http://[::1]:9200"}, false},
      {{"https://es1.example:9243", "https://10.0.0.5:9243"}, false},
      {{}, false},  // the local node, 127.0.0.1
  };
  for (const auto& [raw, names] : cases) {
    EXPECT_EQ(urlsNameTheirHosts(canonicalizeUrls(raw)), names) << fmt::format("{}", fmt::join(raw, ","));
  }
}

// zlib's own inflate reads back exactly the pieces, in order, from bodies
// small and large (whose gzip form outgrows the first guess of its size),
// written one after the other by one writer.
TEST(GzipWriterTest, WritesWholeGzipOfThePiecesBodyAfterBody) {
  auto inflateAll = [](const std::string& gz) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    std::string out(1 << 20, '\0');
    std::string plain;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&stream, Z_NO_FLUSH);
      plain.append(out.data(), out.size() - stream.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
    inflateEnd(&stream);
    return plain;
  };
  // Random bytes hardly shrink: their gzip form is larger than the guess.
  std::string noise(3 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::string line = R"({"index":{"_index":"search_suggest_index","_id":"0123456789abcdef0123456789abcdef"}})" "\n";
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += line;
  const std::vector<std::vector<std::string_view>> bodies = {
      {line, lines, ""},
      {noise, line},
      {},
      {std::string_view(lines).substr(0, 7), std::string_view(lines).substr(7)},
  };
  GzipWriter writer;
  std::string gz;
  for (const auto& parts : bodies) {
    std::string plain;
    for (std::string_view p : parts) plain += p;
    ASSERT_TRUE(writer.compress(parts, gz).ok());
    EXPECT_EQ(inflateAll(gz), plain);
    if (plain.size() == lines.size()) {
      EXPECT_LT(gz.size(), plain.size() / 10) << "bulk lines barely shrank";
    }
  }
}

TEST(EsUrlTest, Canonicalisation) {
  struct Case {
    const char* raw;
    const char* text;  // nullptr: dropped
    const char* address;
  } cases[] = {
      {"http://127.0.0.1:9200", "http://127.0.0.1:9200", "http://127.0.0.1:9200"},
      {"http://127.0.0.1:9200///", "http://127.0.0.1:9200", "http://127.0.0.1:9200"},
      {"http://es:9200/prefix/?pretty=true#top", "http://es:9200/prefix", "http://es:9200/prefix"},
      {"HTTPS://es:9243", "https://es:9243", "https://es:9243"},
      {"http://elastic:s%40cret@es:9200/", "http://elastic:s%40cret@es:9200", "http://es:9200"},
      {"ftp://es:21", nullptr, nullptr},
      {"es:9200", nullptr, nullptr},
      {"not a url", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto url = canonicalizeUrl(c.raw);
    if (c.text == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.raw;
      // A dropped URL has no fields to compare, so the case ends here.
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.raw;
    EXPECT_EQ(url->text, c.text);
    EXPECT_EQ(url->address, c.address);
  }
  // The credentials are percent-decoded, unlike the URL text: "%40" in the password comes out as
  // "@". Code that compares or rebuilds URLs has to keep the two forms apart.
  auto withUser = canonicalizeUrl("http://elastic:s%40cret@es:9200");
  ASSERT_TRUE(withUser && withUser->credentials);
  EXPECT_EQ(withUser->credentials->user, "elastic");
  EXPECT_EQ(withUser->credentials->password, "s@cret");
  EXPECT_FALSE(canonicalizeUrl("http://es:9200")->credentials.has_value());
}

TEST(EsUrlTest, EmptyListIsTheLocalNode) {
  auto urls = canonicalizeUrls({});
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].address, "http://127.0.0.1:9200");
  // The local default stands in for an empty list only. A list whose entries are all unusable
  // stays empty, so a mistyped configuration does not turn into a connection to the local node.
  EXPECT_TRUE(canonicalizeUrls({"gopher://x", "mailto:a@b"}).empty());
  EXPECT_EQ(discoveryScheme(canonicalizeUrls({"http://a:1"})), "http");
  // Credentials must not go to discovered nodes in the clear.
  EXPECT_EQ(discoveryScheme(canonicalizeUrls({"https://u:p@a:1"})), "https");
  // The origin is the scheme, host and port. Path and query are cut off, and a URL that has
  // neither comes back unchanged.
  EXPECT_EQ(urlOrigin("http://a:1/x/y?z"), "http://a:1");
  EXPECT_EQ(urlOrigin("http://a:1"), "http://a:1");
}

TEST(EsErrorsTest, Texts) {
  EXPECT_EQ(noNodeAvailable("no available connection").text(),
            "no available connection: no Elasticsearch node available");
  // The no-node property must survive wrapping, because callers add context to an error before it
  // is examined. It is also kept apart from a transport failure, so the two can be handled
  // differently.
  EXPECT_TRUE(isNoNode(noNodeAvailable("x").wrap("outer")));
  EXPECT_FALSE(isTransportFailure(noNodeAvailable("x")));
  EXPECT_TRUE(isTransportFailure(Error("Post \"u\": refused", ErrorKind::kTransport)));

  // A "status" in the body wins over the HTTP status: 400 with a body saying 404 reads "Error 404
  // (Not Found)". Without one the HTTP status is used. Reason and type are added only when "error"
  // is an object with a non-empty reason, so a plain string error is left out of the text. A
  // status with no known name, such as 599, leaves the parentheses empty.
  struct Case {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {400, R"({"error":{"root_cause":[],"type":"T","reason":"R"},"status":400})",
       "elastic: Error 400 (Bad Request): R [type=T]"},
      {503, "", "elastic: Error 503 (Service Unavailable)"},
      {406, R"({"error":"Content-Type header [x] is not supported","status":406})", "elastic: Error 406 (Not Acceptable)"},
      {500, R"({"error":{"type":"T","reason":"R"}})", "elastic: Error 500 (Internal Server Error): R [type=T]"},
      {400, R"({"error":{"type":"T","reason":"R"},"status":404})", "elastic: Error 404 (Not Found): R [type=T]"},
      {400, R"({"error":{"type":"T","reason":""},"status":400})", "elastic: Error 400 (Bad Request)"},
      {599, "{}", "elastic: Error 599 ()"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeServerError(c.status, c.body).text(), c.text) << c.body;
  EXPECT_EQ(decodeServerError(400, "").toError().kind(), ErrorKind::kServer);
}

TEST(CommitBackoffTest, WaitsDoubleAndGiveUpAtTenSeconds) {
  // The object is const and the attempt number and random fraction are passed in, so the cases can
  // run in any order and give exact results.
  const CommitBackoff backoff;
  struct Case {
    int n;
    double r;
    long long ms;  // -1: gives up
  } cases[] = {
      {1, 0.0, 400},   {1, 0.999, 799},  {2, 0.0, 800},   {3, 0.5, 2400}, {4, 0.999, 6396},
      {5, 0.0, 6400},  {5, 0.5625, -1}, {5, 0.56, 9984}, {6, 0.0, -1},   {7, 0.3, -1},
  };
  for (const Case& c : cases) {
    auto w = backoff.next(c.n, c.r);
    if (c.ms < 0) {
      EXPECT_FALSE(w.has_value()) << c.n << " " << c.r;
    } else {
      ASSERT_TRUE(w.has_value()) << c.n << " " << c.r;
      EXPECT_EQ(w->count(), c.ms) << c.n << " " << c.r;
    }
  }
}

// Builds a request whose length depends only on its id. The other document fields keep their
// defaults, and the byte counts and the written-out JSON in the tests below rely on that.
IndexRequest requestFor(std::string id) {
  IndexRequest r;
  r.id = std::move(id);
  r.document.Keyword = "gucci 包包";
  r.document.WordRank = 25000;
  return r;
}

TEST(PendingBatchTest, ActionLine) {
  const IndexRequest r = requestFor("0123456789abcdef0123456789abcdef");
  const std::string line = makeActionLine(ActionTarget{}, r.id);
  EXPECT_EQ(line,
            R"({"index":{"_index":"search_suggest_index","_id":"0123456789abcdef0123456789abcdef",)"
            R"("_type":"search_suggest_type"}})");
  // The length excludes the line feed, which the batch adds after the line.
  EXPECT_EQ(line.size(), 114u);
  // An empty type leaves the "_type" field out altogether instead of sending it as an empty
  // string.
  EXPECT_EQ(makeActionLine(ActionTarget{.index = kSuggestIndex, .type = ""}, r.id).find("_type"), std::string::npos);
}

// The line made once per run must be the line made from scratch, for every
// target and every kind of id.
TEST(PendingBatchTest, ActionLineMadeOnceMatchesTheGeneralForm) {
  // The targets cover the default, each name left empty, both left empty, and names with
  // characters that may need escaping, since the part prepared in advance has to treat them as the
  // general form does.
  const ActionTarget targets[] = {{}, {.index = kSuggestIndex, .type = ""}, {.index = "", .type = "t"},
                                  {.index = "", .type = ""}, {.index = "a\"<b>", .type = "x&y"}};
  // Among the ids are an empty one, a quote, a backslash, a control byte, HTML characters,
  // multi-byte text and a byte that is not valid UTF-8. The test compares the two builders with
  // each other, so it does not pin down the escaped form itself.
  const std::string ids[] = {"0123456789abcdef0123456789abcdef", "", "plain-id", "with \"quote\"",
                             "back\\slash", "ctl\x01", "html<&>", "gucci 包包", "\xff"};
  for (const ActionTarget& target : targets) {
    // One object serves the whole inner loop, so anything left over from one id would show in the
    // line for the next.
    const ActionLine once(target);
    for (const std::string& id : ids) {
      // The text already present shows that append adds to the string and does not replace it.
      std::string line = "prefix";
      once.append(id, line);
      EXPECT_EQ(line, "prefix" + makeActionLine(target, id)) << target.index << "|" << target.type << "|" << id;
    }
  }
}

// The lines of requestFor(id) with a keyword of its own, written out.
std::string requestLines(const std::string& id, const std::string& keyword) {
  // The keyword and id are inserted as they are, so callers must pass text that needs no JSON
  // escaping. Both lines end in a line feed, the last one included, and the field order is part of
  // what is compared.
  return R"({"index":{"_index":"search_suggest_index","_id":")" + id + R"(","_type":"search_suggest_type"}})" "\n"
         R"({"keyword":")" + keyword +
         R"(","keywordPinYin":"","yearClickCount":0,"yearCartCount":0,"yearCount":0,"weekClickCount":0,)"
         R"("weekCartCount":0,"weekCount":0,"yearClickRatio":0,"yearCartRatio":0,"weekClickRatio":0,)"
         R"("weekCartRatio":0,"isBrand":false,"isCategory":false,"isManual":false,"isSensitive":false,)"
         R"("manualValue":0,"wordRank":25000,"keywordVersion":""})" "\n";
}

TEST(PendingBatchTest, EstimateIsTheBodyLength) {
  // Each request: a 114-byte action line, a 346-byte document ("gucci 包包"
  // is 12 bytes) and two line feeds.
  constexpr size_t kRequestBytes = 462;
  PendingBatch batch;
  EXPECT_EQ(batch.estimatedBytes(), 0u);
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    // Each request gets a different id of the same length, so a swapped order would fail the text
    // comparison while the size per request stays at 462.
    const std::string id(32, static_cast<char>('a' + i));
    ASSERT_TRUE(batch.append(requestFor(id)).ok());
    expected += requestLines(id, "gucci 包包");
    EXPECT_EQ(batch.estimatedBytes(), (i + 1) * kRequestBytes);
  }
  const std::string body(batch.bodyText());
  EXPECT_EQ(body, expected);
  // A request's text includes both of its line feeds, so the pieces add up to the body with
  // nothing between them.
  EXPECT_EQ(batch.request(0).size() + batch.request(1).size() + batch.request(2).size(), body.size());
  batch.clear();
  EXPECT_EQ(batch.estimatedBytes(), 0u);
  EXPECT_TRUE(batch.bodyText().empty());
}

// What is left after item retries is exactly the lines of the kept
// requests, in order, and the batch goes on taking requests after them.
TEST(PendingBatchTest, KeepOnlyLeavesTheKeptRequests) {
  PendingBatch batch;
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) {
    IndexRequest r = requestFor(std::string(32, static_cast<char>('a' + i)));
    // The keywords are 1, 8, 15, 22 and 29 bytes long, so closing a gap with the wrong offset or
    // length cannot go unnoticed.
    r.document.Keyword = std::string(static_cast<size_t>(i) * 7 + 1, 'k');  // requests of different lengths
    ASSERT_TRUE(batch.append(r).ok());
    // The lines are copied now, because keepOnly will move the batch's own text.
    lines.emplace_back(batch.request(static_cast<size_t>(i)));
  }
  batch.keepOnly({1, 3, 4});
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch.bodyText(), lines[1] + lines[3] + lines[4]);
  EXPECT_EQ(batch.request(1), lines[3]);
  EXPECT_EQ(lines[3], requestLines(std::string(32, 'd'), std::string(22, 'k')));
  // Without its keyword a request takes 462 - 12 = 450 bytes, which gives 450 + 8, 450 + 22 and
  // 450 + 29.
  EXPECT_EQ(batch.estimatedBytes(), 458u + 472u + 479u);  // keywords of 8, 22 and 29 bytes
  // An append after keepOnly must land behind the kept text and leave the requests before it
  // untouched.
  ASSERT_TRUE(batch.append(requestFor(std::string(32, 'z'))).ok());
  EXPECT_EQ(batch.request(0), lines[1]);
  EXPECT_EQ(batch.size(), 4u);
  batch.keepOnly({});
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.estimatedBytes(), 0u);
}

// A batch of many segments: what item retries keep, what a batch takes from
// another and what it sends are the requests' lines in order, whichever
// segments they sat in; segments a batch gives up serve the next one.
TEST(PendingBatchTest, ManySegmentsKeepTheirRequestsInOrder) {
  // The pool is declared before the batches that point to it, so it is destroyed after them.
  SegmentPool pool;
  PendingBatch batch(&pool), other(&pool);
  std::vector<std::string> lines;
  constexpr int kRequests = 2000;  // about 0.9 MB: four segments
  for (int i = 0; i < kRequests; ++i) {
    // Zero-padded hexadecimal gives each request a distinct id of exactly 32 characters.
    IndexRequest r = requestFor(fmt::format("{:032x}", i));
    // Lengths cycle from 1 to 97 bytes, so requests take 451 to 547 bytes and do not fall into a
    // regular pattern within the segments.
    r.document.Keyword = std::string(static_cast<size_t>(i % 97) + 1, 'k');
    ASSERT_TRUE(batch.append(r).ok());
    lines.emplace_back(batch.request(static_cast<size_t>(i)));
  }
  // Guards the test itself: with fewer segments, the checks below would not exercise moves across
  // several segment borders.
  ASSERT_GT(batch.bodyParts().size(), 3u);
  std::string all;
  for (const std::string& l : lines) all += l;
  EXPECT_EQ(batch.bodyText(), all);

  // The sets cover the front only, the last request only, requests spread over the batch, and
  // nothing. The second entry is a vector holding the single position 1999, not a vector of 1999
  // elements.
  const std::vector<std::vector<size_t>> keeps = {
      {0, 1, 2}, {kRequests - 1}, {5, 600, 601, 1200, 1999}, {}};
  for (const std::vector<size_t>& keep : keeps) {
    // keepOnly discards what it does not keep, so each set starts from a batch filled anew.
    // appendLines takes lines that are already encoded, and a default key will do because only
    // text and sizes are compared.
    PendingBatch copy(&pool);
    for (size_t i = 0; i < lines.size(); ++i) copy.appendLines(lines[i], RequestKey{});
    copy.keepOnly(keep);
    std::string expected;
    for (size_t k = 0; k < keep.size(); ++k) {
      expected += lines[keep[k]];
      EXPECT_EQ(copy.request(k), lines[keep[k]]);
    }
    EXPECT_EQ(copy.bodyText(), expected);
    EXPECT_EQ(copy.estimatedBytes(), expected.size());
  }
  // Every second request kept: each one moves, many into earlier segments.
  std::vector<size_t> evens;
  std::string expected;
  for (size_t i = 0; i < lines.size(); i += 2) {
    evens.push_back(i);
    expected += lines[i];
  }
  batch.keepOnly(evens);
  EXPECT_EQ(batch.bodyText(), expected);

  // A request larger than a segment gets one of its own, and moves like any other.
  IndexRequest huge = requestFor(std::string(32, 'y'));
  // The keyword alone exceeds a segment by 1000 bytes, so the request cannot fit in one of
  // ordinary size.
  huge.document.Keyword = std::string(SegmentPool::kSegmentBytes + 1000, 'h');
  ASSERT_TRUE(other.append(huge).ok());
  // A small request after the oversized one checks that the order holds when filling goes on
  // behind it.
  ASSERT_TRUE(other.append(requestFor(std::string(32, 'z'))).ok());
  // Copied before takeAll, which empties the batch they come from.
  const std::string big(other.request(0)), last(other.request(1));
  // The requests of the other batch go behind those already here, in their own order. The batch
  // then holds 1000 + 2 requests.
  batch.takeAll(other);
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(batch.bodyText(), expected + big + last);
  EXPECT_EQ(batch.request(batch.size() - 1), last);
  // Keeps positions 0, 1000 and 1001, so the oversized request has to move forward across the gap
  // left by 999 dropped ones.
  batch.keepOnly({0, batch.size() - 2, batch.size() - 1});
  EXPECT_EQ(batch.bodyText(), lines[0] + big + last);
  EXPECT_EQ(batch.request(1), big);

  batch.clear();
  // Whatever take hands out must be empty yet already have a full segment's capacity, so that
  // filling it needs no reallocation and shows no earlier text.
  const std::string reused = pool.take();
  EXPECT_GE(reused.capacity(), SegmentPool::kSegmentBytes);
  EXPECT_TRUE(reused.empty());
}

TEST(PendingBatchTest, DocumentWithoutJsonFormIsRefused) {
  PendingBatch batch;
  // A request that is already in the batch makes leftovers visible: a refused append must also
  // take back anything it wrote, such as the action line.
  ASSERT_TRUE(batch.append(requestFor(std::string(32, 'b'))).ok());
  const std::string before(batch.bodyText());
  IndexRequest r = requestFor(std::string(32, 'a'));
  // JSON has no form for NaN or infinity, so append reports an error instead of writing a number
  // the server could not parse.
  r.document.WordRank = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(batch.append(r).ok());
  // Made finite again so that the next refusal can only come from the infinite ratio.
  r.document.WordRank = 1;
  r.document.YearClickRatio = -INFINITY;
  EXPECT_FALSE(batch.append(r).ok());
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch.bodyText(), before);
}

constexpr size_t kSegment = SegmentPool::kSegmentBytes;

// A pool with a limit counts every segment it gave out and every spare it
// keeps, and the lists charged to it: it refuses what would pass the limit
// until memory comes back, lets spares go to make room, gives a segment and
// lists together or neither, and frees what comes back while it holds more
// than the limit.
TEST(SegmentPoolTest, TheLimitCountsSegmentsSparesAndLists) {
  SegmentPool pool(0, 3 * kSegment);
  std::vector<std::string> taken(3);
  std::string unused;
  uint64_t refusedAt = 0;
  for (std::string& segment : taken) ASSERT_TRUE(pool.tryTake(100, 0, segment, refusedAt));
  std::string more;
  EXPECT_FALSE(pool.tryTake(100, 0, more, refusedAt));
  EXPECT_EQ(pool.held().bodies, 3 * kSegment);

  // A wait for room ends when a segment comes back, which is kept as a spare.
  std::thread giver([&] { pool.give(std::move(taken[0])); });
  pool.waitForRoom(refusedAt);
  giver.join();
  EXPECT_EQ(pool.held().bodies, 3 * kSegment);
  // The spare with more lists than the limit leaves: neither is given.
  EXPECT_FALSE(pool.tryTake(100, kSegment, more, refusedAt));
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(pool.held().total(), 3 * kSegment);
  ASSERT_TRUE(pool.tryTake(100, 0, more, refusedAt));
  EXPECT_GE(more.capacity(), kSegment);
  pool.give(std::move(more));

  // Lists take the room of a spare, which is let go; past that, they wait too.
  EXPECT_TRUE(pool.tryTake(0, 1000, unused, refusedAt));
  EXPECT_EQ(pool.held().bodies, 2 * kSegment);
  EXPECT_EQ(pool.held().lists, 1000u);
  EXPECT_FALSE(pool.tryTake(0, kSegment, unused, refusedAt));

  // Charged past the limit: a segment that comes back is freed.
  pool.chargeLists(kSegment);
  EXPECT_EQ(pool.peakHeld(), 3 * kSegment + 1000);
  pool.give(std::move(taken[1]));
  EXPECT_EQ(pool.held().bodies, kSegment);
  pool.releaseLists(kSegment + 1000);

  // With no segment held (the spare let go), one is given however large; it
  // is freed on its return, being of another size.
  pool.give(std::move(taken[2]));  // kept: within the limit
  EXPECT_EQ(pool.held().bodies, kSegment);
  std::string huge;
  ASSERT_TRUE(pool.tryTake(4 * kSegment, 0, huge, refusedAt));
  EXPECT_GE(huge.capacity(), 4 * kSegment);
  EXPECT_GE(pool.peakHeld(), 4 * kSegment);
  pool.give(std::move(huge));
  EXPECT_EQ(pool.held().total(), 0u);
  EXPECT_EQ(pool.peakParts().lists, kSegment + 1000);
}

// Memory held elsewhere for a while lowers the limit by as much, to no less
// than a quarter of it; as it is let go, the room comes back and a wait for
// it ends.
TEST(SegmentPoolTest, TheLimitGivesWayToMemoryHeldElsewhere) {
  SegmentPool pool(0, 8 * kSegment);
  uint64_t refusedAt = 0;
  std::vector<std::string> taken;
  auto takeWhileRoom = [&] {
    for (std::string segment; pool.tryTake(100, 0, segment, refusedAt); segment = std::string()) {
      taken.push_back(std::move(segment));
    }
  };
  pool.giveWay(5 * kSegment);
  EXPECT_EQ(pool.currentLimit(), 3 * kSegment);
  takeWhileRoom();
  EXPECT_EQ(taken.size(), 3u);
  pool.giveWay(100 * kSegment);  // more than the limit: a quarter of it stays
  EXPECT_EQ(pool.currentLimit(), 2 * kSegment);
  EXPECT_TRUE(pool.nearLimit());
  pool.give(std::move(taken.back()));  // above the current limit: freed
  taken.pop_back();
  EXPECT_EQ(pool.held().bodies, 2 * kSegment);
  std::string more;
  EXPECT_FALSE(pool.tryTake(100, 0, more, refusedAt));

  std::thread lender([&] { pool.giveWay(2 * kSegment); });
  pool.waitForRoom(refusedAt);
  lender.join();
  EXPECT_EQ(pool.currentLimit(), 6 * kSegment);
  takeWhileRoom();
  EXPECT_EQ(taken.size(), 6u);
  pool.giveWay(0);
  EXPECT_EQ(pool.currentLimit(), 8 * kSegment);
  EXPECT_EQ(pool.limit(), 8 * kSegment);
  takeWhileRoom();
  EXPECT_EQ(taken.size(), 8u);
}

// A batch on a pool with a limit says when an append would pass it;
// appendLines itself, for a worker that cannot wait, takes what it needs.
// What the batch held goes back when it empties.
TEST(PendingBatchTest, AppendsTakeTheirMemoryWithinThePoolsLimit) {
  constexpr size_t kLimit = 2 * kSegment + 64 * 1024;  // two segments and their lists
  SegmentPool pool(0, kLimit);
  PendingBatch batch(&pool, {}, 10000);
  std::string lines;
  IndexRequest r = requestFor(std::string(32, 'a'));
  r.document.Keyword = std::string(1000, 'k');
  ASSERT_TRUE(appendRequestLines(ActionTarget{}, r, lines).ok());
  const RequestKey key = RequestKey::of(r);
  uint64_t refusedAt = 0;
  size_t appended = 0;
  while (batch.hasRoomFor(lines.size()) || batch.makeRoomFor(lines.size(), refusedAt)) {
    batch.appendLines(lines, key);
    ++appended;
  }
  EXPECT_GT(appended * lines.size(), kSegment);  // the second segment was taken, not a third
  EXPECT_LE(appended * lines.size(), 2 * kSegment);
  EXPECT_EQ(pool.held().bodies, 2 * kSegment);
  EXPECT_GT(pool.held().lists, 0u);
  EXPECT_LE(pool.held().total(), kLimit);
  EXPECT_EQ(batch.size(), appended);

  batch.appendLines(lines, key);
  EXPECT_GT(pool.held().total(), kLimit);
  EXPECT_EQ(batch.request(appended), lines);
  batch.clear();
  EXPECT_EQ(pool.held().lists, 0u);
  EXPECT_EQ(pool.held().bodies, 2 * kSegment);  // what the limit leaves is kept for the next batch
}

// 7.x repeats its deprecation warning on every typed request: the log gets
// each text once.
TEST(ClusterWarningsTest, LogsEachWarningOnce) {
  std::vector<std::string> lines;
  // The callback writes into lines by reference, so lines is declared first and outlives the
  // object that calls it.
  ClusterWarnings warnings([&lines](std::string_view line) { lines.emplace_back(line); });
  const std::string deprecated = "299 Elasticsearch-7.17.9-ef48222 \"[types removal] Specifying types in bulk "
                                 "requests is deprecated.\"";
  // Six notes carry the same text, under "Warning" and "warning", and must give one log line.
  // Header names are therefore matched without regard to case.
  for (int i = 0; i < 3; ++i) {
    warnings.note({{"content-type", "application/json"}, {"Warning", deprecated}});
    warnings.note({{"warning", deprecated}});
  }
  warnings.note({{"X-Elastic-Product", "Elasticsearch"}});
  // The code and agent match the earlier warning and only the quoted text differs, which is enough
  // to count as a new one: the whole header value is compared.
  warnings.note({{"Warning", "299 Elasticsearch-7.17.9-ef48222 \"another\""}});
  EXPECT_EQ(lines, (std::vector<std::string>{"cluster warning: " + deprecated,
                                             "cluster warning: 299 Elasticsearch-7.17.9-ef48222 \"another\""}));
}

// Only a 400 on the whole request is final; its text splits back into the
// reason and the type for the rejection's log line.
TEST(ServerErrorTest, AWholeRequest400IsARejection) {
  const Error refused =
      decodeServerError(400, R"({"error":{"type":"illegal_argument_exception","reason":"Action/metadata line [1] )"
                             R"(contains an unknown parameter [_type]"},"status":400})")
          .toError();
  EXPECT_TRUE(isRequestRejected(refused));
  // The error text ends in "[_type] [type=illegal_argument_exception]". Only the last bracket is
  // the type, so the split must look for "[type=" and not for the first bracket. The reason keeps
  // the "elastic: Error 400 (Bad Request)" prefix.
  const ErrorDetails parts = serverErrorParts(refused);
  EXPECT_EQ(parts.reason, "elastic: Error 400 (Bad Request): Action/metadata line [1] contains an unknown parameter [_type]");
  EXPECT_EQ(parts.type, "illegal_argument_exception");
  // A 400 without a body is a rejection too. With no type to split off, the whole text is the
  // reason.
  EXPECT_TRUE(isRequestRejected(decodeServerError(400, "").toError()));
  EXPECT_EQ(serverErrorParts(decodeServerError(400, "").toError()).reason, "elastic: Error 400 (Bad Request)");

  // Other client errors, 404 and 413 among them, do not count as rejections, so the check is for
  // exactly 400 and not for the 4xx range.
  for (int status : {401, 404, 408, 413, 429, 500, 503}) {
    EXPECT_FALSE(isRequestRejected(decodeServerError(status, "").toError())) << status;
  }
  // A text that merely reads like one is not a server's answer.
  EXPECT_FALSE(isRequestRejected(Error("elastic: Error 400 (Bad Request)", ErrorKind::kTransport)));
}

}  // namespace
}  // namespace suggest
