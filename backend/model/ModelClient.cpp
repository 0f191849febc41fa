/*
 * Turns error kinds and chat messages into plain strings and gives model clients their fallback
 * behaviour. A client that implements only describe and complete can still be streamed from, as
 * one piece, and answers a request for an embedding with an error. Nothing is kept between calls.
 */
#include "backend/model/ModelClient.h"

namespace kv::backend {

std::string toString(ModelError::Kind kind) {
    switch (kind) {
    case ModelError::Kind::notConfigured:
        return "notConfigured";
    case ModelError::Kind::unavailable:
        return "unavailable";
    case ModelError::Kind::refused:
        return "refused";
    case ModelError::Kind::transport:
        return "transport";
    case ModelError::Kind::malformed:
        return "malformed";
    case ModelError::Kind::empty:
        return "empty";
    case ModelError::Kind::tooLong:
        return "tooLong";
    case ModelError::Kind::cancelled:
        return "cancelled";
    case ModelError::Kind::noEmbeddings:
        return "noEmbeddings";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn about a kind left out.
    return "malformed";
}

std::string messageText(const llm::openai::ChatMessage& message) {
    using llm::openai::ContentPart;
    // Text that is present wins over the parts, even when it is empty.
    if (message.text)
        return *message.text;
    std::string text;
    for (const ContentPart& part : message.parts.value_or(std::vector<ContentPart>{})) {
        if (part.type != ContentPart::Type::text)
            continue;
        // With the parts "a", an image and "b" the result is "a", a blank line, "b"; empty parts
        // at the start add no separator.
        if (!text.empty())
            text += "\n\n";
        text += part.text;
    }
    return text;
}

std::expected<std::string, ModelError>
ModelClient::stream(const ModelRequest& request, const std::function<void(const std::string&)>& onPiece,
                    const platform::CancellationToken& cancellation) {
    auto answer = complete(request, cancellation);
    // An empty std::function throws when called, so a caller may pass none. After an error no
    // piece is delivered.
    if (answer && onPiece)
        onPiece(*answer);
    return answer;
}

std::expected<std::vector<float>, ModelError> ModelClient::embedding(const std::string&,
                                                                     const platform::CancellationToken&) {
    return std::unexpected(ModelError{ModelError::Kind::noEmbeddings, describe() + " gives no embeddings."});
}

} // namespace kv::backend
