#include "agent/Server/ServerRequest.h"

#include "agent/Server/ServerEnvironment.h"

namespace kv::agent {

llm::net::HttpRequest jsonPost(std::string url, const std::string& bearerToken, std::string body,
                               const ServerContext& context, MissingUser missingUser) {
    llm::net::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    request.idleTimeout = std::chrono::seconds(60);
    request.caFile = serverCaFile(context.configuration);
    request.bounds = llm::net::replyBounds(context.configuration);
    // Read at every request, so a later sign-in or sign-out is attributed correctly.
    const std::string user =
        signedInUserId(context.signedInUser).value_or(missingUser == MissingUser::unknown ? "unknown" : "");
    request.headers = {{"Authorization", "Bearer " + bearerToken},
                       {"Content-Type", "application/json"},
                       {"X-User-ID", user}};
    return request;
}

} // namespace kv::agent
