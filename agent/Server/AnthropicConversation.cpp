/*
 * Thins a list of conversation messages before it is sent: older screenshots become short text
 * blocks, and tool calls that the following message does not answer are taken out.
 * omittedImageMessages and isUnansweredToolUse decide which messages are affected. The work can be
 * done in two ways: thinnedForRequest builds a new JSON value, and writeThinnedForRequest appends
 * JSON text to a string through DirectWriter. The caller's messages are left unchanged.
 */
#include "agent/Server/AnthropicConversation.h"

#include <vector>

namespace kv::agent {
namespace {

using nlohmann::json;

// Judged by the source's media type alone, such as "image/png"; the block's own "type" is not
// consulted.
bool isImageSourceBlock(const json& block) {
    if (!block.is_object())
        return false;
    auto source = block.find("source");
    if (source == block.end() || !source->is_object())
        return false;
    auto mediaType = source->find("media_type");
    return mediaType != source->end() && mediaType->is_string() &&
           mediaType->get_ref<const std::string&>().find("image") != std::string::npos;
}

// An empty array passes. Content given as a plain string does not, so such messages count as
// having neither images nor tool blocks.
bool isArrayOfObjects(const json& value) {
    if (!value.is_array())
        return false;
    for (const auto& element : value)
        if (!element.is_object())
            return false;
    return true;
}

// The pointer refers into the message and is valid only as long as the message is alive and
// unchanged.
const json* contentOf(const json& message) {
    if (!message.is_object())
        return nullptr;
    auto content = message.find("content");
    return content == message.end() ? nullptr : &*content;
}

bool holdsBlockOfType(const json& message, std::string_view type) {
    const json* content = contentOf(message);
    if (!content || !isArrayOfObjects(*content))
        return false;
    for (const auto& block : *content) {
        auto t = block.find("type");
        if (t != block.end() && t->is_string() && t->get_ref<const std::string&>() == type)
            return true;
    }
    return false;
}

// Image messages whose screenshots a request leaves out: all but the last `count`.
std::vector<bool> omittedImageMessages(const json& messages, int count) {
    std::vector<bool> omitted(messages.size(), false);
    int kept = 0;
    // Goes from the newest message back, so the first `count` hits are the ones kept. With images
    // in messages 1, 3 and 5 and a count of 1, messages 1 and 3 are marked. A count of zero or
    // less marks all of them.
    for (size_t i = messages.size(); i-- > 0;) {
        if (!containsToolResultImage(messages[i]))
            continue;
        if (kept < count)
            ++kept;
        else
            omitted[i] = true;
    }
    return omitted;
}

// Whether message i holds a tool_use that the next message does not answer.
bool isUnansweredToolUse(const json& messages, size_t i) {
    // The last message never qualifies, as no message follows that could answer it. One
    // tool_result block in the next message is enough; ids are not compared.
    return i + 1 < messages.size() && holdsBlockOfType(messages[i], "tool_use") &&
           !holdsBlockOfType(messages[i + 1], "tool_result");
}

// Needs content that is an array of objects, because value() throws on other types;
// isUnansweredToolUse has established that. If there is a text block, the first one becomes the
// whole content and only the role is carried over: a text "Clicking" followed by a tool_use leaves
// just "Clicking". Without text, the message keeps its other keys and loses its tool_use blocks.
json strippedMessage(const json& message) {
    json role = message.contains("role") && message["role"].is_string() ? message["role"] : json("");
    const json& content = *contentOf(message);
    for (const auto& block : content) {
        auto text = block.find("text");
        if (block.value("type", json()) == "text" && text != block.end() && text->is_string())
            return {{"role", role}, {"content", json::array({{{"type", "text"}, {"text", *text}}})}};
    }
    json kept = json::array();
    for (const auto& block : content)
        if (block.value("type", json()) != "tool_use")
            kept.push_back(block);
    // A message made of nothing but tool_use blocks would otherwise end up with an empty content
    // array.
    if (kept.empty())
        kept.push_back({{"type", "text"}, {"text", "[tool call omitted]"}});
    json result = message;
    result["content"] = std::move(kept);
    return result;
}

// Called only for messages that containsToolResultImage accepted. On others, operator[] could add
// a null "content" to the copy. Images placed directly in the message's content stay as they are.
json withImagesOmitted(const json& message) {
    json result = message;
    for (auto& block : result["content"]) {
        auto inner = block.find("content");
        if (inner == block.end() || !inner->is_array())
            continue;
        for (auto& element : *inner)
            if (isImageSourceBlock(element))
                element = omittedScreenshotBlock();
    }
    return result;
}

// A JSON writer straight into a string: scalars (screenshot strings among them) are escaped into
// `out` without an intermediate copy.
class DirectWriter {
public:
    // Output is appended to `out`, which must outlive the writer. The replace handler writes
    // U+FFFD for invalid UTF-8 where the default would throw. The serializer comes from the
    // library's internal detail namespace, so a library update may change its interface.
    explicit DirectWriter(std::string& out)
        : out_(out),
          serializer_(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace) {}

    void write(const json& value) { serializer_.dump(value, false, false, 0); }

    // A message whose tool_result image blocks are written as omitted ones.
    void writeOmittingImages(const json& message) {
        out_ += '{';
        bool first = true;
        for (auto it = message.begin(); it != message.end(); ++it) {
            out_ += first ? "" : ",";
            first = false;
            // Keys go through the serializer too, so that they are quoted and escaped.
            write(json(it.key()));
            out_ += ':';
            if (it.key() == "content" && it->is_array())
                writeContentOmittingImages(*it);
            else
                write(*it);
        }
        out_ += '}';
    }

private:
    void writeContentOmittingImages(const json& content) {
        out_ += '[';
        for (size_t i = 0; i < content.size(); ++i) {
            out_ += i ? "," : "";
            const json& block = content[i];
            auto inner = block.is_object() ? block.find("content") : block.end();
            // Blocks without an inner content array cannot hold a nested screenshot and are
            // written whole.
            if (!block.is_object() || inner == block.end() || !inner->is_array()) {
                write(block);
                continue;
            }
            out_ += '{';
            bool first = true;
            for (auto it = block.begin(); it != block.end(); ++it) {
                out_ += first ? "" : ",";
                first = false;
                write(json(it.key()));
                out_ += ':';
                if (it.key() != "content") {
                    write(*it);
                    continue;
                }
                out_ += '[';
                for (size_t j = 0; j < it->size(); ++j) {
                    out_ += j ? "," : "";
                    const json& element = (*it)[j];
                    if (isImageSourceBlock(element))
                        write(omittedScreenshotBlock());
                    else
                        write(element);
                }
                out_ += ']';
            }
            out_ += '}';
        }
        out_ += ']';
    }

    std::string& out_;
    nlohmann::detail::serializer<json> serializer_;
};

} // namespace

json omittedScreenshotBlock() {
    return {{"type", "text"}, {"text", "[screenshot omitted]"}};
}

// Looks exactly one level down, at the arrays inside the content blocks. An image that is itself a
// content block does not count.
bool containsToolResultImage(const json& message) {
    const json* content = contentOf(message);
    if (!content || !isArrayOfObjects(*content))
        return false;
    for (const auto& block : *content) {
        auto inner = block.find("content");
        if (inner == block.end() || !inner->is_array())
            continue;
        for (const auto& element : *inner)
            if (isImageSourceBlock(element))
                return true;
    }
    return false;
}

// The result has as many messages as the input, in the same order; only image blocks are
// exchanged. Input that is not an array comes back as it is.
json keepLastImageMessages(const json& messages, int count) {
    if (!messages.is_array())
        return messages;
    const auto omitted = omittedImageMessages(messages, count);
    json result = json::array();
    for (size_t i = 0; i < messages.size(); ++i)
        result.push_back(omitted[i] ? withImagesOmitted(messages[i]) : messages[i]);
    return result;
}

json stripUnansweredToolUse(const json& messages) {
    if (!messages.is_array())
        return messages;
    json result = json::array();
    for (size_t i = 0; i < messages.size(); ++i)
        result.push_back(isUnansweredToolUse(messages, i) ? strippedMessage(messages[i]) : messages[i]);
    return result;
}

json thinnedForRequest(const json& messages) {
    // Omitting images leaves the types of the outer blocks alone, so the pairing of tool_use and
    // tool_result can still be recognised afterwards.
    return stripUnansweredToolUse(keepLastImageMessages(messages, 1));
}

// Appends to `out` without clearing it. Only messages that need stripping are copied; the rest are
// serialized from the original, which avoids duplicating large screenshot strings.
void writeThinnedForRequest(const json& messages, std::string& out) {
    DirectWriter writer(out);
    if (!messages.is_array()) {
        writer.write(messages);
        return;
    }
    const auto omitted = omittedImageMessages(messages, 1);
    out += '[';
    for (size_t i = 0; i < messages.size(); ++i) {
        out += i ? "," : "";
        if (isUnansweredToolUse(messages, i))
            writer.write(strippedMessage(messages[i]));
        else if (omitted[i])
            writer.writeOmittingImages(messages[i]);
        else
            writer.write(messages[i]);
    }
    out += ']';
}

// Looks at the top level only: {"text": ""} gives true, while an empty string inside a nested
// object or array, or a null value, does not count.
bool hasEmptyStringValue(const json& input) {
    if (!input.is_object())
        return false;
    for (const auto& value : input)
        if (value.is_string() && value.get_ref<const std::string&>().empty())
            return true;
    return false;
}

} // namespace kv::agent
