#include "tools/es-standin/es_error.h"

#include "tools/es-standin/json_text.h"

namespace suggest::standin {
namespace {

void appendCause(std::string& out, std::string_view type, std::string_view reason) {
  out += "{\"type\":";
  appendJsonString(out, type);
  out += ",\"reason\":";
  appendJsonString(out, reason);
}

}  // namespace

std::string errorBodyCausedBy(int status, std::string_view type, std::string_view reason,
                              std::string_view causeType, std::string_view causeReason) {
  std::string out = "{\"error\":{\"root_cause\":[";
  appendCause(out, type, reason);
  out += "}],\"type\":";
  appendJsonString(out, type);
  out += ",\"reason\":";
  appendJsonString(out, reason);
  if (!causeType.empty()) {
    out += ",\"caused_by\":";
    appendCause(out, causeType, causeReason);
    out += '}';
  }
  out += "},\"status\":";
  appendInt(out, status);
  out += '}';
  return out;
}

std::string errorBody(int status, std::string_view type, std::string_view reason) {
  return errorBodyCausedBy(status, type, reason, {}, {});
}

std::string errorStringBody(int status, std::string_view message) {
  std::string out = "{\"error\":";
  appendJsonString(out, message);
  out += ",\"status\":";
  appendInt(out, status);
  out += '}';
  return out;
}

ItemError itemErrorFor(int status, std::string_view index, std::string_view type, std::string_view id) {
  const std::string shard = "[" + std::string(index) + "][0]";
  switch (status) {
    case 400:
      return {"mapper_parsing_exception", "failed to parse"};
    case 404:
      return {"index_not_found_exception", "no such index"};
    case 408:
      return {"process_cluster_event_timeout_exception",
              "failed to process cluster event (put-mapping) within 30s"};
    case 409:
      return {"version_conflict_engine_exception",
              "[" + std::string(type) + "][" + std::string(id) +
                  "]: version conflict, document already exists (current version [1])"};
    case 429:
      return {"es_rejected_execution_exception",
              "rejected execution of processing of [1][indices:data/write/bulk[s][p]]: request: "
              "BulkShardRequest [" + shard + "] containing [1] requests, target allocation id: "
              "ZpZ6F0kIRLCJC4yY2dG9uQ, primary term: 1 on EsThreadPoolExecutor[name = node-1/write, "
              "queue capacity = 200, org.elasticsearch.common.util.concurrent.EsThreadPoolExecutor@"
              "6c3e4b2d[Running, pool size = 8, active threads = 8, queued tasks = 200, completed tasks = "
              "104857]]"};
    case 503:
      return {"unavailable_shards_exception",
              shard + " primary shard is not active Timeout: [1m], request: [BulkShardRequest [" + shard +
                  "] containing [1] requests]"};
    case 507:
      return {"insufficient_storage_exception", "not enough disk space on the data path"};
    default:
      return {"exception", "bulk item failed with status " + std::to_string(status)};
  }
}

ItemError requestErrorFor(int status) {
  switch (status) {
    case 400: return {"illegal_argument_exception", "request rejected"};
    case 401: return {"security_exception", "missing authentication token for REST request [/]"};
    case 403:
      return {"cluster_block_exception", "blocked by: [FORBIDDEN/12/index read-only / allow delete (api)];"};
    case 404: return {"resource_not_found_exception", "resource not found"};
    case 408: return {"process_cluster_event_timeout_exception", "failed to process cluster event within 30s"};
    case 429:
      return {"es_rejected_execution_exception",
              "rejected execution of org.elasticsearch.transport.TransportService$7@4f1a9c2e on "
              "EsThreadPoolExecutor[name = node-1/write, queue capacity = 200, "
              "org.elasticsearch.common.util.concurrent.EsThreadPoolExecutor@6c3e4b2d[Running, pool size = 8, "
              "active threads = 8, queued tasks = 200, completed tasks = 104857]]"};
    case 500: return {"exception", "internal server error"};
    case 503:
      return {"cluster_block_exception", "blocked by: [SERVICE_UNAVAILABLE/1/state not recovered / initialized];"};
    default: return {"exception", "request failed with status " + std::to_string(status)};
  }
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 507: return "Insufficient Storage";
    default: return "";
  }
}

}  // namespace suggest::standin
