#include "llm/openai/ChatTypes.h"

namespace kv::llm::openai {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

std::optional<std::string> optionalString(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool requireString(const json& object, const char* key, std::string& out, std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        error = std::string("missing or invalid \"") + key + "\"";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool requireNumber(const json& object, const char* key, double& out, std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        error = std::string("missing or invalid \"") + key + "\"";
        return false;
    }
    out = it->get<double>();
    return true;
}

int64_t integerOr(const json& object, const char* key, int64_t fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

} // namespace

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

ojson toJson(const ChatMessage& message) {
    ojson out;
    out["role"] = toString(message.role);
    if (message.parts) {
        ojson parts = ojson::array();
        for (const auto& part : *message.parts) {
            if (part.type == ContentPart::Type::text) {
                parts.push_back({{"type", "text"}, {"text", part.text}});
            } else {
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
    if (!object.is_object())
        return std::unexpected("message is not an object");
    std::string roleText, error;
    if (!requireString(object, "role", roleText, error))
        return std::unexpected(error);
    auto role = roleFromString(roleText);
    if (!role)
        return std::unexpected("unknown role \"" + roleText + "\"");
    ChatMessage message;
    message.role = *role;
    if (auto it = object.find("content"); it != object.end() && !it->is_null()) {
        if (it->is_string()) {
            message.text = it->get<std::string>();
        } else if (it->is_array()) {
            std::vector<ContentPart> parts;
            for (const auto& part : *it) {
                const std::string type = part.value("type", "");
                if (type == "text" && part.contains("text") && part["text"].is_string())
                    parts.push_back(ContentPart::makeText(part["text"].get<std::string>()));
                else if (type == "image_url" && part.contains("image_url") && part["image_url"].is_object())
                    parts.push_back(ContentPart::makeImage(part["image_url"].value("url", "")));
                else
                    return std::unexpected("unknown content part");
            }
            message.parts = std::move(parts);
        } else {
            return std::unexpected("invalid \"content\"");
        }
    }
    message.name = optionalString(object, "name");
    message.toolCallId = optionalString(object, "tool_call_id");
    if (auto it = object.find("tool_calls"); it != object.end() && !it->is_null()) {
        if (!it->is_array())
            return std::unexpected("invalid \"tool_calls\"");
        for (const auto& call : *it) {
            if (!call.is_object() || !call.contains("function") || !call["function"].is_object())
                return std::unexpected("invalid tool call");
            ToolCall toolCall;
            if (!requireString(call, "id", toolCall.id, error))
                return std::unexpected(error);
            toolCall.type = call.value("type", "function");
            const json& function = call["function"];
            if (!requireString(function, "name", toolCall.function.name, error) ||
                !requireString(function, "arguments", toolCall.function.arguments, error))
                return std::unexpected(error);
            message.toolCalls.push_back(std::move(toolCall));
        }
    }
    return message;
}

ojson toJson(const FunctionDefinition& function) {
    ojson out;
    out["name"] = function.name;
    if (function.description)
        out["description"] = *function.description;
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
    if (query.tools) {
        ojson tools = ojson::array();
        for (const auto& tool : *query.tools)
            tools.push_back({{"type", "function"}, {"function", toJson(tool.function)}});
        out["tools"] = tools;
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
    if (query.stream)
        out["stream"] = true;
    return out;
}

std::expected<ChatResult, std::string> chatResultFromJson(const json& object) {
    if (!object.is_object())
        return std::unexpected("reply is not an object");
    ChatResult result;
    std::string error;
    if (!requireString(object, "id", result.id, error) ||
        !requireString(object, "object", result.object, error) ||
        !requireNumber(object, "created", result.created, error) ||
        !requireString(object, "model", result.model, error))
        return std::unexpected(error);
    auto choices = object.find("choices");
    if (choices == object.end() || !choices->is_array())
        return std::unexpected("missing or invalid \"choices\"");
    for (const auto& choice : *choices) {
        if (!choice.is_object() || !choice.contains("message"))
            return std::unexpected("invalid choice");
        auto message = chatMessageFromJson(choice["message"]);
        if (!message)
            return std::unexpected(message.error());
        result.choices.push_back(ChatChoice{integerOr(choice, "index", 0), std::move(*message),
                                            optionalString(choice, "finish_reason")});
    }
    if (auto usage = object.find("usage"); usage != object.end() && usage->is_object())
        result.usage = ChatUsage{integerOr(*usage, "completion_tokens", 0),
                                 integerOr(*usage, "prompt_tokens", 0), integerOr(*usage, "total_tokens", 0)};
    result.systemFingerprint = optionalString(object, "system_fingerprint");
    return result;
}

ojson toJson(const ChatResult& result) {
    ojson out;
    out["id"] = result.id;
    out["object"] = result.object;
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

std::expected<ChatStreamResult, std::string> chatStreamResultFromJson(const json& object) {
    if (!object.is_object())
        return std::unexpected("chunk is not an object");
    ChatStreamResult result;
    result.id = object.value("id", "");
    result.object = object.value("object", "");
    result.model = object.value("model", "");
    if (auto created = object.find("created"); created != object.end() && created->is_number())
        result.created = created->get<double>();
    auto choices = object.find("choices");
    if (choices == object.end() || !choices->is_array())
        return std::unexpected("missing or invalid \"choices\"");
    for (const auto& choice : *choices) {
        if (!choice.is_object())
            return std::unexpected("invalid choice");
        ChatStreamChoice c;
        c.index = integerOr(choice, "index", 0);
        if (auto delta = choice.find("delta"); delta != choice.end() && delta->is_object())
            c.deltaContent = optionalString(*delta, "content");
        c.finishReason = optionalString(choice, "finish_reason");
        result.choices.push_back(std::move(c));
    }
    return result;
}

std::expected<EmbeddingsResult, std::string> embeddingsResultFromJson(const json& object) {
    if (!object.is_object())
        return std::unexpected("reply is not an object");
    EmbeddingsResult result;
    auto data = object.find("data");
    if (data == object.end() || !data->is_array())
        return std::unexpected("missing or invalid \"data\"");
    for (const auto& entry : *data) {
        if (!entry.is_object() || !entry.contains("embedding") || !entry["embedding"].is_array())
            return std::unexpected("invalid embedding entry");
        EmbeddingsResult::Entry e;
        e.object = entry.value("object", "embedding");
        e.index = integerOr(entry, "index", 0);
        for (const auto& v : entry["embedding"]) {
            if (!v.is_number())
                return std::unexpected("invalid embedding value");
            e.embedding.push_back(v.get<double>());
        }
        result.data.push_back(std::move(e));
    }
    result.model = object.value("model", "");
    result.object = object.value("object", "list");
    if (auto usage = object.find("usage"); usage != object.end() && usage->is_object())
        result.usage =
            EmbeddingsUsage{integerOr(*usage, "prompt_tokens", 0), integerOr(*usage, "total_tokens", 0)};
    else
        return std::unexpected("missing \"usage\"");
    return result;
}

std::optional<APIErrorBody> apiErrorFromJson(const json& object) {
    if (!object.is_object())
        return std::nullopt;
    auto error = object.find("error");
    if (error == object.end() || !error->is_object())
        return std::nullopt;
    APIErrorBody body;
    body.message = error->value("message", "");
    if (auto type = error->find("type"); type != error->end() && type->is_string())
        body.type = type->get<std::string>();
    body.param = optionalString(*error, "param");
    body.code = optionalString(*error, "code");
    return body;
}

} // namespace kv::llm::openai
