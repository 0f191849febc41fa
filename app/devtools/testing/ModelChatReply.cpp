/*
 * Turns a chat reply into the text the editor shows, trying one known shape after the other and
 * falling back to the raw JSON. Each step of the lookup checks the type before going deeper, so
 * unexpected replies are displayed and do not throw. The result points into the reply, which must
 * stay alive until the text is copied out.
 */
#include "app/devtools/testing/ModelChatReply.h"

#include "app/services/Logger.h"

namespace kv::app {
namespace {

using nlohmann::json;

// The text under list[0][key] (and, with inner, list[0][key][inner]); absent for any other shape.
const json* firstEntryText(const json& object, const char* list, const char* key, const char* inner) {
    auto items = object.find(list);
    // The emptiness check has to precede front(), which is undefined on an empty array.
    if (items == object.end() || !items->is_array() || items->empty() || !items->front().is_object())
        return nullptr;
    const json& first = items->front();
    auto field = first.find(key);
    if (field == first.end())
        return nullptr;
    const json* value = &*field;
    if (inner) {
        if (!value->is_object())
            return nullptr;
        auto nested = value->find(inner);
        if (nested == value->end())
            return nullptr;
        value = &*nested;
    }
    // A null content is no text, so the caller goes on to the next shape, while "" is a string and
    // is accepted.
    return value->is_string() ? value : nullptr;
}

} // namespace

std::string modelChatReplyText(const ServerResult<json>& reply) {
    if (!reply) {
        Logger::error("model chat test failed: " + reply.error().description());
        return "Error: " + reply.error().description();
    }
    const json& object = *reply;
    if (object.is_object() && !object.empty()) {
        if (const json* text = firstEntryText(object, "choices", "message", "content"))
            return text->get<std::string>();
        if (const json* text = firstEntryText(object, "content", "text", nullptr))
            return text->get<std::string>();
    }
    Logger::error("model chat reply has neither choices[0].message.content nor content[0].text");
    // The contains check guards the subscript, since reading a missing key of a const object is
    // undefined; it is also false for a reply that is no object.
    Logger::debug("model chat reply content: " +
                  (object.contains("content") ? object["content"].dump() : "none"));
    return object.dump();
}

std::string appendStreamedLine(const std::string& shown, std::string_view line) {
    // The break comes first, so "" plus "a" gives "\na".
    std::string out = shown;
    out += '\n';
    out += line;
    return out;
}

} // namespace kv::app
