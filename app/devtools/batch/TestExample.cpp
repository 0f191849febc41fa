/*
 * Turns a list reply into examples and an example into editor text. A wrong shape of the whole
 * list is an error, while an object lacking a usable member is merely left out.
 */
#include "app/devtools/batch/TestExample.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/agents/replies/ReplyText.h"
#include "llm/decode/ReplyJson.h"

namespace kv::app {

namespace {

// The pointer leads into the JSON value, so it is valid only while that value lives unchanged.
const std::string* stringMember(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

} // namespace

std::expected<std::vector<testExample>, std::string> parseTestExamples(std::string_view body) {
    auto reply = llm::decode::parseReply(body);
    if (!reply)
        return std::unexpected(reply.error());
    if (!reply->is_array())
        return std::unexpected(std::string(invalidExampleListText));
    // A separate pass, so one entry that is no object rejects the list before anything is
    // collected.
    for (const auto& entry : *reply)
        if (!entry.is_object())
            return std::unexpected(std::string(invalidExampleListText));
    std::vector<testExample> examples;
    for (const auto& entry : *reply) {
        const auto* query = stringMember(entry, "query");
        const auto* code = stringMember(entry, "code");
        if (query && code)
            examples.push_back({*query, *code});
    }
    return examples;
}

std::string editorCode(const testExample& example) {
    return agent::join(extractCodeBlocks(example.code), "\n\n");
}

} // namespace kv::app
