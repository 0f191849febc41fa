/*
 * Sorts the text of a page program's value into three outcomes, a value, no value or an error, and
 * recognises values shaped as rows.
 */
#include "agent/Perception/PageScriptReply.h"

#include "llm/decode/ReplyJson.h"

namespace kv::agent {

PageScriptReply pageScriptReplyFromJson(const char* text) {
    if (!text)
        return std::optional<nlohmann::json>();
    auto decoded = llm::decode::parseReply(text);
    if (!decoded)
        return std::unexpected(PageScriptError{decoded.error()});
    // JSON null joins the null pointer above as "no value", so callers meet one form of absence.
    if (decoded->is_null())
        return std::optional<nlohmann::json>();
    return std::optional(std::move(*decoded));
}

bool isListOfLists(const nlohmann::json& value) {
    if (!value.is_array())
        return false;
    for (const auto& row : value)
        if (!row.is_array())
            return false;
    return true;
}

std::optional<nlohmann::json> elementDescriptionRows(const nlohmann::json& value) {
    if (!isListOfLists(value))
        return std::nullopt;
    return value;
}

} // namespace kv::agent
