/*
 * Builds the replies that handlers return: error() goes through json() and html() through text(),
 * while eventStream() sets a producer and leaves the body empty.
 */
#include "backend/core/Reply.h"

namespace kv::backend {

Reply Reply::json(const nlohmann::json& value, int status) {
    Reply reply;
    reply.status = status;
    // Text that is not UTF-8 becomes U+FFFD rather than a throw halfway through a reply.
    reply.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return reply;
}

Reply Reply::error(int status, std::string_view message) {
    // The inner pair starts with a string, so the library reads the outer braces as an object and
    // not as an array.
    return json(nlohmann::json{{"error", std::string(message)}}, status);
}

Reply Reply::text(std::string body, std::string contentType, int status) {
    Reply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    reply.body = std::move(body);
    return reply;
}

Reply Reply::html(std::string body, int status) {
    return text(std::move(body), "text/html; charset=utf-8", status);
}

Reply Reply::eventStream(std::function<void(StreamWriter&)> producer) {
    Reply reply;
    reply.contentType = "text/event-stream";
    // An event stream is live output, so a cache must not replay an old one without asking the
    // server again.
    reply.headers.emplace("Cache-Control", "no-cache");
    reply.stream = std::move(producer);
    return reply;
}

} // namespace kv::backend
