#pragma once
// The parts every request of the back-end clients shares: a JSON POST with a bearer token and the
// signed-in user's header, sent with a 60-second idle time-out and the reply bounds of the configuration
// (llm/net/ReplyBounds.h), certificates checked.

#include "agent/Server/ServerContext.h"
#include "llm/net/HttpClient.h"

#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

enum class MissingUser { unknown, empty }; // what "X-User-ID" carries when nobody is signed in

// The trust anchor and the signed-in user come from context.
llm::net::HttpRequest jsonPost(std::string url, const std::string& bearerToken, std::string body,
                               const ServerContext& context, MissingUser missingUser);

inline bool isLostConnection(const llm::net::TransportError& error) {
    return error.kind == llm::net::TransportErrorKind::lostConnection;
}
inline bool isOffline(const llm::net::TransportError& error) {
    return error.kind == llm::net::TransportErrorKind::offline;
}

} // namespace kv::agent
