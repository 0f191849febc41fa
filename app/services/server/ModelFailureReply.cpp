#include "app/services/server/ModelFailureReply.h"

#include "app/services/server/ReplyFields.h"
#include "backend/routes/ModelReplies.h"

namespace kv::app {

std::optional<LLMError> modelFailureOf(const nlohmann::json& reply) {
    if (!reply.is_object() || !stringMember(reply, backend::modelFailureField))
        return std::nullopt;
    const auto text = stringMember(reply, "error");
    return LLMError::modelFailure(text && !text->empty() ? *text : "The model could not be asked.");
}

} // namespace kv::app
