#include "suggestions/suggest_command.h"

#include <fmt/format.h>

#include <algorithm>

#include "index/es_errors.h"
#include "index/es_url.h"
#include "index/http_transport.h"
#include "pipeline/index_request.h"
#include "suggestions/suggestion_query.h"
#include "support/console.h"

namespace suggest {

int runSuggestCommand(const SuggestionSource& source, std::string_view prefix, int size) {
  auto url = canonicalizeUrl(source.url);
  if (!url) {
    writeStderrLine("suggest: SUGGEST_ES_URL is not an http or https URL");
    return 2;
  }
  HttpTransportOptions options;
  options.caFile = source.caFile;
  options.apiKey = source.apiKey;
  options.requestTimeout = source.requestTimeout;
  options.connectTimeout = std::min(options.connectTimeout, source.requestTimeout);
  HttpTransport transport(options);

  const std::string body = suggestionQueryBody(prefix, size);
  HttpRequest request;
  request.method = "POST";
  request.url = url->address + "/" + kSuggestIndex + "/_search";
  request.headers = {"Content-Type: application/json"};
  request.body = body;
  const BasicCredentials given{source.username, source.password};
  request.credentials = !source.username.empty() ? &given : url->credentials ? &*url->credentials : nullptr;
  Result<HttpResponse> reply = transport.perform(request);
  if (!reply.ok()) {
    writeStderrLine("suggest: " + reply.error().text());
    return 2;
  }
  if (reply->status < 200 || reply->status > 299) {
    writeStderrLine(fmt::format("suggest: POST {}: {}", request.url,
                                decodeServerError(reply->status, reply->body).text()));
    return 2;
  }
  if (reply->bodyError) {
    writeStderrLine("suggest: " + reply->bodyError->text());
    return 2;
  }
  Result<std::vector<Suggestion>> suggestions = readSuggestions(reply->body);
  if (!suggestions.ok()) {
    writeStderrLine(fmt::format("suggest: POST {}: {}", request.url, suggestions.error().text()));
    return 2;
  }
  std::string out;
  for (const Suggestion& s : *suggestions) out += formatSuggestion(s) + "\n";
  writeStdout(out);
  return suggestions->empty() ? 1 : 0;
}

}  // namespace suggest
