/*
 * Maps a transport error to the error a cloud-function caller reports, logging one line per case
 * on the way.
 */
#include "app/services/server/TransferFailure.h"

#include "app/services/Logger.h"
#include "llm/Redaction.h"

#include <iostream>

namespace kv::app {

LLMError transferFailure(const llm::net::TransportError& error, LLMError otherwise) {
    switch (error.kind) {
    case llm::net::TransportErrorKind::offline:
        Logger::info("No internet connection");
        return LLMError::networkError();
    case llm::net::TransportErrorKind::timedOut:
        Logger::info("Request timed out");
        return otherwise;
    default:
        std::cout << "updatecloudfunctions error" << std::endl;
        // The description is the transport's own text, so it is redacted before it reaches the
        // log.
        Logger::info("Error: " + llm::redacted(error.description));
        return otherwise;
    }
}

} // namespace kv::app
