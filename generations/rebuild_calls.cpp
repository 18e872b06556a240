#include "generations/rebuild_calls.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <simdjson.h>

#include "generations/generation_name.h"

namespace suggest {
namespace {

// The reply body of a request without one; the errors keep the status.
Result<std::string> send(EsClient& client, std::string_view method, std::string_view path, const EsParams& params = {},
                         std::string_view jsonBody = {}) {
  const EsBody body = jsonBody.empty() ? EsBody::none() : EsBody::json(jsonBody);
  Result<EsReply> reply = client.sendRequest(method, path, params, body, "");
  if (!reply.ok()) return reply.error();
  return std::move(reply->body);
}

Status sendOnly(EsClient& client, std::string_view method, std::string_view path, std::string_view jsonBody = {}) {
  return send(client, method, path, {}, jsonBody).status();
}

Error replyProblem(std::string_view what, std::string_view path, std::string_view problem) {
  return Error(fmt::format("{}: reply of {} {}", what, path, problem), ErrorKind::kParse);
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int serverStatus(const Error& error) {
  int status = 0;
  if (error.kind() != ErrorKind::kServer) return 0;
  if (std::sscanf(error.text().c_str(), "elastic: Error %d", &status) != 1) return 0;
  return status;
}

bool isAlreadyExists(const Error& error) {
  const std::string& text = error.text();
  if (serverStatus(error) != 400) return false;
  return text.find("[type=resource_already_exists_exception]") != std::string::npos ||
         (text.find("[type=invalid_index_name_exception]") != std::string::npos &&
          text.find("already exists") != std::string::npos);
}

bool isLostReply(const Error& error) {
  return error.kind() == ErrorKind::kTransport || error.kind() == ErrorKind::kDeadline;
}

Status awaitLiveNode(EsClient& client, std::chrono::seconds wait) {
  constexpr std::chrono::milliseconds kCheckDeadline{1000};
  constexpr std::chrono::milliseconds kPause{500};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (client.anyNodeAlive().ok()) return Status::Ok();
    client.checkNodes(kCheckDeadline, true);
    if (client.anyNodeAlive().ok()) return Status::Ok();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Error(fmt::format("no Elasticsearch node came back within {} s", wait.count()), ErrorKind::kTransport);
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPause, deadline - now));
  }
}

Status createIndex(EsClient& client, std::string_view index, std::string_view body) {
  return sendOnly(client, "PUT", fmt::format("/{}", index), body);
}

Status deleteIndex(EsClient& client, std::string_view index) {
  return sendOnly(client, "DELETE", fmt::format("/{}", index));
}

Status putIndexSettings(EsClient& client, std::string_view index, std::string_view body) {
  return sendOnly(client, "PUT", fmt::format("/{}/_settings", index), body);
}

Status putMapping(EsClient& client, std::string_view index, std::string_view mappingType, std::string_view body) {
  const std::string path =
      mappingType.empty() ? fmt::format("/{}/_mapping", index) : fmt::format("/{}/_mapping/{}", index, mappingType);
  return sendOnly(client, "PUT", path, body);
}

Status refreshIndex(EsClient& client, std::string_view index) {
  return sendOnly(client, "POST", fmt::format("/{}/_refresh", index));
}

Result<std::string> waitForYellow(EsClient& client, std::string_view index, std::chrono::seconds bound) {
  const std::string path = fmt::format("/_cluster/health/{}", index);
  Result<std::string> body =
      send(client, "GET", path, {{"wait_for_status", {"yellow"}}, {"timeout", {fmt::format("{}s", bound.count())}}});
  if (!body.ok()) {
    // A health request that times out answers 408 with the health it found.
    if (serverStatus(body.error()) == 408) {
      return Error(fmt::format("health of {} is not yellow after {} s", index, bound.count()));
    }
    return body.error();
  }
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string_view status;
  bool timedOut = false;
  if (parser.parse(*body).get(root) || root["status"].get(status)) {
    return replyProblem("cluster health", path, "holds no status");
  }
  if (root["timed_out"].get(timedOut)) timedOut = false;
  if (timedOut || (status != "yellow" && status != "green")) {
    return Error(fmt::format("health of {} is {} after {} s", index, status, bound.count()));
  }
  return std::string(status);
}

Result<int64_t> countDocuments(EsClient& client, std::string_view index) {
  const std::string path = fmt::format("/{}/_count", index);
  Result<std::string> body = send(client, "GET", path);
  if (!body.ok()) return body.error();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  int64_t count = 0;
  if (parser.parse(*body).get(root) || root["count"].get(count)) {
    return replyProblem("count", path, "holds no count");
  }
  return count;
}

Result<AliasHolder> findAlias(EsClient& client, std::string_view name) {
  const std::string path = fmt::format("/_alias/{}", name);
  Result<std::string> body = send(client, "GET", path);
  AliasHolder holder;
  if (!body.ok()) {
    if (serverStatus(body.error()) != 404) return body.error();
    // No alias of that name: an index may hold it.
    Status head = sendOnly(client, "HEAD", fmt::format("/{}", name));
    if (head.ok()) {
      holder.kind = AliasHolder::Kind::kConcreteIndex;
    } else if (serverStatus(head.error()) != 404) {
      return head.error();
    }
    return holder;
  }
  simdjson::dom::parser parser;
  simdjson::dom::object indices;
  if (parser.parse(*body).get_object().get(indices)) return replyProblem("alias", path, "is not a JSON object");
  for (auto [index, entry] : indices) holder.indices.emplace_back(index);
  std::sort(holder.indices.begin(), holder.indices.end());
  holder.kind = holder.indices.empty() ? AliasHolder::Kind::kNothing : AliasHolder::Kind::kAlias;
  return holder;
}

std::string swapAliasBody(std::string_view alias, const AliasHolder& before, std::string_view target) {
  const std::string name = jsonString(alias);
  std::string body = "{\"actions\":[";
  for (const std::string& index : before.indices) {
    body += "{\"remove\":{\"index\":" + jsonString(index) + ",\"alias\":" + name + "}},";
  }
  body += "{\"add\":{\"index\":" + jsonString(target) + ",\"alias\":" + name + "}}";
  // Every remove_index runs first, so the index goes and the alias comes together.
  if (before.kind == AliasHolder::Kind::kConcreteIndex) body += ",{\"remove_index\":{\"index\":" + name + "}}";
  body += "]}";
  return body;
}

Status swapAlias(EsClient& client, std::string_view alias, const AliasHolder& before, std::string_view target) {
  return sendOnly(client, "POST", "/_aliases", swapAliasBody(alias, before, target));
}

namespace {

// The root of a mapping as GET returns it: typeless, or under its one type.
simdjson::dom::object mappingRoot(simdjson::dom::element mappings) {
  simdjson::dom::object root;
  if (mappings.get_object().get(root)) return root;
  const bool typeless = root["_meta"].error() == simdjson::SUCCESS ||
                        root["properties"].error() == simdjson::SUCCESS ||
                        root["dynamic"].error() == simdjson::SUCCESS;
  simdjson::dom::object inner;
  if (!typeless && root.size() == 1 && !(*root.begin()).value.get_object().get(inner)) return inner;
  return root;
}

std::optional<GenerationMark> readMark(simdjson::dom::element mappings) {
  simdjson::dom::object mark;
  if (mappingRoot(mappings)["_meta"][kMarkKey].get_object().get(mark)) return std::nullopt;
  GenerationMark out;
  std::string_view run, lock, state;
  if (mark["run"].get(run) || mark["state"].get(state)) return std::nullopt;
  if (mark["lock"].get(lock)) lock = {};
  out.run = std::string(run);
  out.lock = std::string(lock);
  out.checked = state == "checked";
  return out;
}

// One entry of a GET index reply with flat settings.
std::optional<GenerationState> readState(std::string_view name, simdjson::dom::element entry) {
  GenerationState state;
  state.name = std::string(name);
  std::string_view uuid, created;
  simdjson::dom::element settings = entry["settings"];
  if (settings["index.uuid"].get(uuid) || settings["index.creation_date"].get(created)) return std::nullopt;
  state.uuid = std::string(uuid);
  if (std::sscanf(std::string(created).c_str(), "%" SCNd64, &state.createdMs) != 1) return std::nullopt;
  simdjson::dom::element mappings;
  if (!entry["mappings"].get(mappings)) state.mark = readMark(mappings);
  return state;
}

}  // namespace

Result<GenerationState> readGeneration(EsClient& client, std::string_view index) {
  const std::string path = fmt::format("/{}", index);
  Result<std::string> body = send(client, "GET", path, {{"flat_settings", {"true"}}});
  if (!body.ok()) return body.error();
  simdjson::dom::parser parser;
  simdjson::dom::element entry;
  if (parser.parse(*body)[index].get(entry)) return replyProblem("index", path, "does not hold the index");
  std::optional<GenerationState> state = readState(index, entry);
  if (!state) return replyProblem("index", path, "holds no uuid or creation date");
  return std::move(*state);
}

Result<std::vector<GenerationState>> listGenerations(EsClient& client, std::string_view alias) {
  const std::string path = fmt::format("/{}-*", alias);
  Result<std::string> body = send(client, "GET", path, {{"flat_settings", {"true"}}});
  if (!body.ok()) return body.error();
  simdjson::dom::parser parser;
  simdjson::dom::object indices;
  if (parser.parse(*body).get_object().get(indices)) return replyProblem("indices", path, "is not a JSON object");
  std::vector<GenerationState> generations;
  for (auto [index, entry] : indices) {
    if (!isGenerationName(alias, index)) continue;
    std::optional<GenerationState> state = readState(index, entry);
    if (!state) return replyProblem("indices", path, fmt::format("holds no uuid or creation date of {}", index));
    generations.push_back(std::move(*state));
  }
  std::sort(generations.begin(), generations.end(),
            [](const GenerationState& a, const GenerationState& b) { return a.name < b.name; });
  return generations;
}

}  // namespace suggest
