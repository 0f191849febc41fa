#include "app/services/server/ModelFailureReply.h"

#include "app/services/server/ReplyFields.h"
#include "backend/routes/ModelReplies.h"

namespace kv::app {

namespace {

// The failures of a model that answered: with something unreadable, nothing, too much, or something the
// route could not use.
bool afterAnAnswer(const std::string& failure) {
    using Kind = backend::ModelError::Kind;
    return failure == backend::unusableAnswerFailure || failure == backend::toString(Kind::malformed) ||
           failure == backend::toString(Kind::empty) || failure == backend::toString(Kind::tooLong);
}

} // namespace

std::optional<LLMError> modelFailureOf(const nlohmann::json& reply) {
    const auto failure = reply.is_object() ? stringMember(reply, backend::modelFailureField) : std::nullopt;
    if (!failure)
        return std::nullopt;
    const auto text = stringMember(reply, "error");
    return LLMError::modelFailure(text && !text->empty() ? *text : "The model could not be asked.",
                                  afterAnAnswer(*failure) ? LLMError::ModelReached::answered
                                                          : LLMError::ModelReached::notAsked);
}

} // namespace kv::app
