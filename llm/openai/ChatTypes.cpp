/*
 * Translates the protocol records to and from JSON. The chat and embeddings readers put a
 * StrictReader over the value with a local error string, let nested readers fill the record, and
 * hand both to finished, which turns a non-empty error into the failure. A record may therefore be
 * half filled while reading goes on, and counts only once finished has passed it. The toJson
 * overloads write ordered_json, which keeps keys in the order they are assigned, so the order of
 * the statements is the order on the wire.
 */
#include "llm/openai/ChatTypes.h"

#include "llm/decode/StrictReader.h"

namespace kv::llm::openai {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using decode::StrictReader;

// An empty error string means success, so a failure recorded while reading has to be a non-empty
// text. On failure the value is dropped, however much of it was filled.
template <class T> std::expected<T, std::string> finished(T value, const std::string& error) {
    if (!error.empty())
        return std::unexpected(error);
    return value;
}

// Appends one part to the message content, or records a failure and appends nothing. A "text" part
// without a readable text and an "image_url" part whose member is not an object fall through to
// the same failure as an unknown type, which is why the good cases return from inside their
// branches.
void readContentPart(StrictReader& r, std::vector<ContentPart>& parts) {
    std::string type;
    r.textOr("type", type, "");
    // Stops here so that a type that could not be read does not go on to the failure for an
    // unknown part below.
    if (!r.ok())
        return;
    if (type == "text") {
        if (auto text = r.lenientText("text")) {
            parts.push_back(ContentPart::makeText(std::move(*text)));
            return;
        }
    } else if (type == "image_url") {
        if (const json* image = r.find("image_url"); image && image->is_object()) {
            std::string url;
            // A missing url is read as an empty string, so the image part is still made.
            r.object("image_url", [&](StrictReader& i) { i.textOr("url", url, ""); });
            parts.push_back(ContentPart::makeImage(std::move(url)));
            return;
        }
    }
    r.fail("type", "a known content part");
}

// The arguments stay one text, as the model sent them, and are not parsed here. The call is
// appended even when one of its fields failed; finished then drops the whole record with it.
void readToolCall(StrictReader& r, std::vector<ToolCall>& calls) {
    ToolCall call;
    r.text("id", call.id);
    r.textOr("type", call.type, "function");
    r.object("function", [&](StrictReader& f) {
        f.text("name", call.function.name);
        f.text("arguments", call.function.arguments);
    });
    calls.push_back(std::move(call));
}

// Serves both chatMessageFromJson and the choices of chatResultFromJson. Content that reads as one
// text fills text, an array fills parts, and a message without content leaves both absent, as one
// that only calls tools may do.
void readMessage(StrictReader& r, ChatMessage& message) {
    r.enumeration("role", roleFromString, message.role);
    if (const json* content = r.find("content")) {
        if (auto text = StrictReader::textOf(*content)) {
            message.text = std::move(*text);
        } else if (content->is_array()) {
            // The parts are gathered in a local list and assigned afterwards, so an empty array
            // still gives a present, empty list, which toJson writes back as an array.
            std::vector<ContentPart> parts;
            r.objects("content", [&](StrictReader& p) { readContentPart(p, parts); });
            message.parts = std::move(parts);
        } else {
            r.fail("content", "a string or an array");
        }
    }
    message.name = r.lenientText("name");
    message.toolCallId = r.lenientText("tool_call_id");
    r.optionalObjects("tool_calls", [&](StrictReader& c) { readToolCall(c, message.toolCalls); });
}

} // namespace

// The spellings must match those in roleFromString, or a message written here could not be read
// back. The return after the switch covers a value outside the enumerators.
std::string toString(Role role) {
    switch (role) {
    case Role::system:
        return "system";
    case Role::user:
        return "user";
    case Role::assistant:
        return "assistant";
    case Role::tool:
        return "tool";
    }
    return "user";
}

// An exact, case-sensitive match: "user" gives Role::user, while "User" gives nullopt.
std::optional<Role> roleFromString(const std::string& text) {
    if (text == "system")
        return Role::system;
    if (text == "user")
        return Role::user;
    if (text == "assistant")
        return Role::assistant;
    if (text == "tool")
        return Role::tool;
    return std::nullopt;
}

// The factories fill the struct by position: role, text, parts, name, toolCalls, toolCallId. When
// a field of ChatMessage is moved or inserted between others, each of them must follow.
ChatMessage ChatMessage::system(std::string text) {
    return ChatMessage{Role::system, std::move(text), {}, {}, {}, {}};
}
ChatMessage ChatMessage::user(std::string text) {
    return ChatMessage{Role::user, std::move(text), {}, {}, {}, {}};
}
ChatMessage ChatMessage::user(std::vector<ContentPart> parts) {
    return ChatMessage{Role::user, std::nullopt, std::move(parts), {}, {}, {}};
}
ChatMessage ChatMessage::assistant(std::optional<std::string> text, std::vector<ToolCall> toolCalls) {
    return ChatMessage{Role::assistant, std::move(text), {}, {}, std::move(toolCalls), {}};
}
ChatMessage ChatMessage::tool(std::string text, std::string toolCallId) {
    return ChatMessage{Role::tool, std::move(text), {}, {}, {}, std::move(toolCallId)};
}

// Parts win over text when both are set, and with neither the "content" key is left out
// altogether.
ojson toJson(const ChatMessage& message) {
    ojson out;
    out["role"] = toString(message.role);
    if (message.parts) {
        ojson parts = ojson::array();
        for (const auto& part : *message.parts) {
            if (part.type == ContentPart::Type::text) {
                parts.push_back({{"type", "text"}, {"text", part.text}});
            } else {
                // The inner pair of braces is one key with its value, so this is an object holding
                // "url", to which the detail can then be added.
                ojson image = {{"url", part.imageUrl}};
                if (part.detail)
                    image["detail"] = *part.detail;
                parts.push_back({{"type", "image_url"}, {"image_url", image}});
            }
        }
        out["content"] = parts;
    } else if (message.text) {
        out["content"] = *message.text;
    }
    if (message.name)
        out["name"] = *message.name;
    // An empty list writes no key, so a message without calls carries no "tool_calls" at all.
    if (!message.toolCalls.empty()) {
        ojson calls = ojson::array();
        for (const auto& call : message.toolCalls)
            calls.push_back(
                {{"id", call.id},
                 {"type", call.type},
                 {"function", {{"name", call.function.name}, {"arguments", call.function.arguments}}}});
        out["tool_calls"] = calls;
    }
    if (message.toolCallId)
        out["tool_call_id"] = *message.toolCallId;
    return out;
}

std::expected<ChatMessage, std::string> chatMessageFromJson(const json& object) {
    std::string error;
    ChatMessage message;
    StrictReader r(object, "message", error);
    if (r.ok())
        readMessage(r, message);
    return finished(std::move(message), error);
}

ojson toJson(const FunctionDefinition& function) {
    ojson out;
    out["name"] = function.name;
    if (function.description)
        out["description"] = *function.description;
    // The parameters are a plain nlohmann::json, which keeps object keys sorted, so a schema goes
    // out with its keys in sorted order even inside this ordered object.
    if (function.parameters)
        out["parameters"] = *function.parameters;
    return out;
}

ojson toJson(const ChatQuery& query) {
    ojson out;
    ojson messages = ojson::array();
    for (const auto& message : query.messages)
        messages.push_back(toJson(message));
    out["messages"] = messages;
    out["model"] = query.model;
    // A present but empty list still writes "tools" as an empty array; only an absent one leaves
    // the key out.
    if (query.tools) {
        ojson tools = ojson::array();
        for (const auto& tool : *query.tools)
            tools.push_back({{"type", "function"}, {"function", toJson(tool.function)}});
        out["tools"] = tools;
        // The choice is written only beside a tools list; without one, a toolChoice that is set
        // has no effect on the request.
        if (query.toolChoice) {
            switch (query.toolChoice->kind) {
            case ToolChoice::Kind::none:
                out["tool_choice"] = "none";
                break;
            case ToolChoice::Kind::automatic:
                out["tool_choice"] = "auto";
                break;
            case ToolChoice::Kind::function:
                out["tool_choice"] = {{"type", "function"},
                                      {"function", {{"name", query.toolChoice->functionName}}}};
                break;
            }
        }
    }
    // The key appears only when true; a query that is not streamed relies on its absence.
    if (query.stream)
        out["stream"] = true;
    return out;
}

std::expected<ChatResult, std::string> chatResultFromJson(const json& object) {
    std::string error;
    ChatResult result;
    StrictReader r(object, "", error);
    r.text("id", result.id);
    r.text("object", result.object);
    r.number("created", result.created);
    r.text("model", result.model);
    // Each choice is filled in a local and then appended, in the order of the reply; its index is
    // stored but does not decide its place.
    r.objects("choices", [&](StrictReader& c) {
        ChatChoice choice;
        choice.index = c.lenientInteger("index", 0);
        c.object("message", [&](StrictReader& m) { readMessage(m, choice.message); });
        choice.finishReason = c.lenientText("finish_reason");
        result.choices.push_back(std::move(choice));
    });
    r.lenientObject("usage", [&](StrictReader& u) {
        // Braces evaluate from left to right in field order: completion, prompt, total. A count
        // that is not there reads as 0.
        result.usage = ChatUsage{u.lenientInteger("completion_tokens", 0),
                                 u.lenientInteger("prompt_tokens", 0), u.lenientInteger("total_tokens", 0)};
    });
    result.systemFingerprint = r.lenientText("system_fingerprint");
    return finished(std::move(result), error);
}

ojson toJson(const ChatResult& result) {
    ojson out;
    out["id"] = result.id;
    out["object"] = result.object;
    // created is a double, so 1700000000 is written as 1700000000.0.
    out["created"] = result.created;
    out["model"] = result.model;
    ojson choices = ojson::array();
    for (const auto& choice : result.choices) {
        ojson c = {{"index", choice.index}, {"message", toJson(choice.message)}};
        if (choice.finishReason)
            c["finish_reason"] = *choice.finishReason;
        choices.push_back(c);
    }
    out["choices"] = choices;
    if (result.usage)
        out["usage"] = {{"completion_tokens", result.usage->completionTokens},
                        {"prompt_tokens", result.usage->promptTokens},
                        {"total_tokens", result.usage->totalTokens}};
    if (result.systemFingerprint)
        out["system_fingerprint"] = *result.systemFingerprint;
    return out;
}

// Reads one chunk of a stream. It asks less of the head than chatResultFromJson does: id, object
// and model fall back to an empty text and created to 0.
std::expected<ChatStreamResult, std::string> chatStreamResultFromJson(const json& object) {
    std::string error;
    ChatStreamResult result;
    StrictReader r(object, "", error);
    r.textOr("id", result.id, "");
    r.textOr("object", result.object, "");
    r.textOr("model", result.model, "");
    std::optional<double> created;
    r.optionalNumber("created", created);
    result.created = created.value_or(0);
    r.objects("choices", [&](StrictReader& c) {
        ChatStreamChoice choice;
        choice.index = c.lenientInteger("index", 0);
        // Only the text of the delta is kept. A chunk that brings just a role or a finish reason
        // leaves deltaContent absent, which is not the same as an empty text.
        c.lenientObject("delta", [&](StrictReader& d) { choice.deltaContent = d.lenientText("content"); });
        choice.finishReason = c.lenientText("finish_reason");
        result.choices.push_back(std::move(choice));
    });
    return finished(std::move(result), error);
}

// Entries keep the order of the reply and are not sorted by index, so a caller that needs the
// order of its inputs has to look at Entry::index.
std::expected<EmbeddingsResult, std::string> embeddingsResultFromJson(const json& object) {
    std::string error;
    EmbeddingsResult result;
    StrictReader r(object, "", error);
    r.objects("data", [&](StrictReader& e) {
        EmbeddingsResult::Entry entry;
        e.textOr("object", entry.object, "embedding");
        entry.index = e.lenientInteger("index", 0);
        e.numbers("embedding", entry.embedding);
        result.data.push_back(std::move(entry));
    });
    r.textOr("model", result.model, "");
    r.textOr("object", result.object, "list");
    r.object("usage", [&](StrictReader& u) {
        result.usage =
            EmbeddingsUsage{u.lenientInteger("prompt_tokens", 0), u.lenientInteger("total_tokens", 0)};
    });
    return finished(std::move(result), error);
}

// Gives three outcomes the callers must keep apart: a failure for a malformed error object,
// nullopt for a value that reports no error, and the body of a reported one. A reply holding
// "error": null gives nullopt and so passes as an ordinary reply.
std::expected<std::optional<APIErrorBody>, std::string> apiErrorFromJson(const json& object) {
    if (!object.is_object())
        return std::nullopt;
    const auto member = object.find("error");
    if (member == object.end() || !member->is_object())
        return std::nullopt;
    std::string error;
    StrictReader r(*member, "error", error);
    APIErrorBody body;
    r.textOr("message", body.message, "");
    if (!error.empty())
        return std::unexpected(error);
    // An absent type becomes an empty string, whereas param and code stay absent.
    body.type = r.lenientText("type").value_or("");
    body.param = r.lenientText("param");
    body.code = r.lenientText("code");
    return body;
}

} // namespace kv::llm::openai
