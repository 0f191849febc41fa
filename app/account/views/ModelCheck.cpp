#include "app/account/views/ModelCheck.h"

#include "backend/model/ModelSource.h"

namespace kv::app {

namespace {

std::string errorText(const backend::ModelError& error) {
    return backend::toString(error.kind) + ": " + error.message;
}

} // namespace

std::expected<ModelCheckAnswer, std::string> checkModel(const llm::Configuration& configuration,
                                                        const platform::CancellationToken& cancellation) {
    backend::ModelSource source(configuration);
    auto client = source.current();
    if (!client)
        return std::unexpected(errorText(client.error()));
    backend::ModelRequest request;
    request.messages = {
        llm::openai::ChatMessage::user("Reply with one short sentence saying that you are ready.")};
    request.maxAnswerBytes = 4 * 1024;
    auto answer = (*client)->complete(request, cancellation);
    if (!answer)
        return std::unexpected(errorText(answer.error()));
    return ModelCheckAnswer{.model = (*client)->describe(), .answer = std::move(*answer)};
}

} // namespace kv::app
