// Bulk items that real nodes answered otherwise than the stand-in did: each
// case's expected reply is the one a real node gave to the same item, an
// OpenSearch 2.19.6 (tools/real-cluster) or an Elasticsearch 7.17.29 (its
// integration-test distribution).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/standin_process.h"

namespace suggest {
namespace {

const std::vector<std::string> kJson = {"Content-Type: application/json"};
const std::vector<std::string> kNdjson = {"Content-Type: application/x-ndjson"};

TEST(StandinRealNodeTest, ADocumentThatBreaksAMappedTypeFailsItsItem) {
  auto node = StandinProcess::start({.dialect = "opensearch2"});
  ASSERT_TRUE(node.ok()) << node.error().text();
  const std::string url = (*node)->url();
  // The field types are fixed before any document arrives, so a refusal comes from this mapping
  // and not from a type guessed from an earlier document.
  auto created = httpRequest("PUT", url + "/t",
                             R"({"mappings":{"properties":{"l":{"type":"long"},"i":{"type":"integer"},)"
                             R"("d":{"type":"double"},"b":{"type":"boolean"},"k":{"type":"keyword"},)"
                             R"("f":{"type":"float"},"s":{"type":"short"}}}})",
                             kJson);
  // The message shows the reply body when the node answered with another status, and the transport
  // error when there was no reply at all.
  ASSERT_TRUE(created.ok() && created->status == 200) << (created.ok() ? created->body : created.error().text());

  struct Case {
    const char* source;
    const char* reason;  // the item's error reason; empty: the item is taken
    const char* cause;   // a piece of its caused_by
  };
  // Every non-empty reason holds the placeholder ID, which the loop replaces with the document's
  // number. Reasons are written as plain text and escaped later, while causes are written as they
  // appear in the JSON, with \" already in place. The taken rows mark how far coercion goes: "1.7"
  // passes for a long and an empty string for a boolean, while " 12 " with its spaces fails.
  const Case cases[] = {
      {R"({"l":"kw3200"})", "failed to parse field [l] of type [long] in document with id 'ID'. Preview of field's value: 'kw3200'",
       R"("type":"illegal_argument_exception","reason":"For input string: \"kw3200\"")"},
      {R"({"l":"12345","i":1.5,"d":"2.5","b":"true"})", "", ""},
      {R"({"i":3000000000})", "failed to parse field [i] of type [integer] in document with id 'ID'. Preview of field's value: '3000000000'",
       "out of range"},
      {R"({"b":"yes"})", "failed to parse field [b] of type [boolean] in document with id 'ID'. Preview of field's value: 'yes'",
       R"("reason":"Failed to parse value [yes] as only [true] or [false] are allowed.")"},
      {R"({"d":"abc"})", "failed to parse field [d] of type [double] in document with id 'ID'. Preview of field's value: 'abc'",
       R"("type":"number_format_exception","reason":"For input string: \"abc\"")"},
      {R"({"l":true})", "failed to parse field [l] of type [long] in document with id 'ID'. Preview of field's value: 'true'",
       R"("type":"json_parse_exception","reason":"Current token (VALUE_TRUE) not numeric)"},
      // The node shows the object as {a=1}.
      {R"({"k":{"a":1}})", "failed to parse field [k] of type [keyword] in document with id 'ID'. Preview of field's value: '{\"a\":1}'",
       R"("type":"illegal_state_exception","reason":"Can't get text on a START_OBJECT)"},
      {R"({"l":null,"b":null})", "", ""},
      // The node shows the number as 1.0E30.
      {R"({"l":1e30})", "failed to parse field [l] of type [long] in document with id 'ID'. Preview of field's value: '1e+30'",
       "out of range"},
      {R"({"b":1})", "failed to parse field [b] of type [boolean] in document with id 'ID'. Preview of field's value: '1'",
       R"("reason":"Current token (VALUE_NUMBER_INT) not of boolean type")"},
      {R"({"l":[1,"x"]})", "failed to parse field [l] of type [long] in document with id 'ID'. Preview of field's value: 'x'",
       R"("reason":"For input string: \"x\"")"},
      {R"({"s":"40000"})", "failed to parse field [s] of type [short] in document with id 'ID'. Preview of field's value: '40000'",
       R"("reason":"Value [40000] is out of range for a short")"},
      {R"({"l":" 12 "})", "failed to parse field [l] of type [long] in document with id 'ID'. Preview of field's value: ' 12 '",
       R"("reason":"For input string: \" 12 \"")"},
      {R"({"b":""})", "", ""},
      {R"({"l":"1.7"})", "", ""},
      {R"({"f":"NaN"})", "failed to parse field [f] of type [float] in document with id 'ID'. Preview of field's value: 'NaN'",
       R"("reason":"[float] supports only finite values, but got [NaN]")"},
      {R"({"unmapped":"anything","k":12})", "", ""},
  };
  // Each row gets its own id, so no document overwrites another and the final count can equal the
  // number of rows taken, which is 5 of the 17.
  int taken = 0, id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string docId = std::to_string(++id);
    // One item per request makes the reply's "errors" flag speak for this row alone.
    auto reply = httpRequest("POST", url + "/_bulk",
                             "{\"index\":{\"_index\":\"t\",\"_id\":\"" + docId + "\"}}\n" + c.source + "\n", kNdjson);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    ASSERT_EQ(reply->status, 200) << reply->body;
    if (*c.reason == '\0') {
      ++taken;
      EXPECT_NE(reply->body.find(R"("errors":false)"), std::string::npos) << reply->body;
      // 201 rather than 200, because the id is new and the document is created.
      EXPECT_NE(reply->body.find(R"("status":201)"), std::string::npos) << reply->body;
      continue;
    }
    std::string reason = c.reason;
    // Only the first "ID" is replaced; the fixed wording before it has none in capitals. For the
    // eleventh row 'ID' becomes '11'. A reason without the placeholder would make find return npos
    // and replace throw.
    reason.replace(reason.find("ID"), 2, docId);
    // Puts the reason into the form it has inside a JSON string. Quotes are the only characters
    // escaped, which is enough as no reason contains a backslash or a control character: {"a":1}
    // becomes {\"a\":1}.
    std::string quoted;
    for (char ch : reason) {
      if (ch == '"') quoted += '\\';
      quoted += ch;
    }
    EXPECT_NE(reply->body.find(R"("errors":true)"), std::string::npos) << reply->body;
    // The quote added after the reason makes the match end where the reason ends, so a reply with
    // further words in it would not pass.
    EXPECT_NE(reply->body.find(R"("status":400,"error":{"type":"mapper_parsing_exception","reason":")" + quoted + "\""),
              std::string::npos)
        << reply->body;
    EXPECT_NE(reply->body.find(c.cause), std::string::npos) << reply->body;
  }
  // Documents become visible to a count only after a refresh.
  auto refreshed = httpRequest("POST", url + "/t/_refresh", "", kJson);
  ASSERT_TRUE(refreshed.ok());
  auto count = httpRequest("GET", url + "/t/_count");
  ASSERT_TRUE(count.ok()) << count.error().text();
  // The comma closes the number: "count":5, does not match a count of 50.
  EXPECT_NE(count->body.find("\"count\":" + std::to_string(taken) + ","), std::string::npos)
      << "a refused document was stored: " << count->body;
}

// 7.x (and OpenSearch 1.x, forked from 7.10) names the index's one type when
// a typed write brings another; 6.x says the mapping would have two.
TEST(StandinRealNodeTest, ASecondMappingTypeIsRefusedInTheWordsOfEachVersion) {
  struct Case {
    const char* dialect;
    const char* reason;
  };
  // The reasons are complete, since the check below also expects the error object to close right
  // after them. Only the 6.x wording names the index, [i], and lists both types.
  const Case cases[] = {
      {"es7", "Invalid type: expecting [_doc] but got [search_suggest_type]"},
      {"opensearch1", "Invalid type: expecting [_doc] but got [search_suggest_type]"},
      {"es6", "Rejecting mapping update to [i] as the final mapping would have more than 1 type: "
              "[_doc, search_suggest_type]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    // A new node for each dialect, so index "i" does not exist yet and the first write decides its
    // type.
    auto node = StandinProcess::start({.dialect = c.dialect});
    ASSERT_TRUE(node.ok()) << node.error().text();
    const std::string url = (*node)->url() + "/_bulk";
    // The index takes its one type from the first write: "_doc", typeless or named.
    auto first = httpRequest("POST", url, R"({"index":{"_index":"i","_type":"_doc","_id":"1"}})" "\n{}\n", kNdjson);
    ASSERT_TRUE(first.ok()) << first.error().text();
    // The rest depends on this write: without it the index would have no type, and the next one
    // would not bring a second.
    ASSERT_NE(first->body.find(R"("errors":false)"), std::string::npos) << first->body;
    auto typed = httpRequest("POST", url, R"({"index":{"_index":"i","_type":"search_suggest_type","_id":"2"}})" "\n{}\n",
                             kNdjson);
    ASSERT_TRUE(typed.ok()) << typed.error().text();
    // The closing "} shows that the error object ends with its reason and carries no caused_by.
    // The std::string around the first literal is needed because two character pointers cannot be
    // added.
    EXPECT_NE(typed->body.find(std::string(R"("status":400,"error":{"type":"illegal_argument_exception","reason":")") +
                               c.reason + "\"}"),
              std::string::npos)
        << typed->body;
  }
}

}  // namespace
}  // namespace suggest
