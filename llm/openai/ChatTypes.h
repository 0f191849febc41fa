/*
 * Holds the plain value records that pass between callers, the JSON functions and OpenAIClient. A
 * ChatQuery gathers messages and tools and goes out through toJson; a whole reply comes back as a
 * ChatResult, a streamed one as a run of ChatStreamResult chunks. The FromJson functions return
 * either the record or a text saying what was wrong. Optional members keep "absent" apart from
 * "empty", and toJson writes no key for an absent one.
 */
#pragma once
// Records of the OpenAI-compatible chat-completions and embeddings protocol, with their JSON forms.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kv::llm::openai {

enum class Role { system, user, assistant, tool };
std::string toString(Role role);
std::optional<Role> roleFromString(const std::string& text);

// One piece of a message's content. type decides which members count: toJson writes text for a
// text part, and imageUrl with detail for an image.
struct ContentPart {
    enum class Type { text, image };
    Type type = Type::text;
    std::string text;
    std::string imageUrl;
    std::optional<std::string> detail;

    static ContentPart makeText(std::string text) { return {Type::text, std::move(text), {}, {}}; }
    static ContentPart makeImage(std::string url) { return {Type::image, {}, std::move(url), {}}; }
    friend bool operator==(const ContentPart&, const ContentPart&) = default;
};

struct FunctionCall {
    std::string name;
    // Kept as a single string and written back as a JSON string, not as a nested object, so a
    // caller that wants the values parses it itself.
    std::string arguments;
    friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
};

struct ToolCall {
    std::string id;
    std::string type = "function";
    FunctionCall function;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// Content is held either in text or in parts; when both are set, toJson writes the parts and
// ignores the text. Equality compares all fields, so an absent text differs from an empty one.
struct ChatMessage {
    Role role = Role::user;
    std::optional<std::string> text;               // text content
    std::optional<std::vector<ContentPart>> parts; // user content given as parts
    std::optional<std::string> name;
    std::vector<ToolCall> toolCalls;       // assistant
    std::optional<std::string> toolCallId; // tool

    static ChatMessage system(std::string text);
    static ChatMessage user(std::string text);
    static ChatMessage user(std::vector<ContentPart> parts);
    static ChatMessage assistant(std::optional<std::string> text, std::vector<ToolCall> toolCalls = {});
    static ChatMessage tool(std::string text, std::string toolCallId);

    // The text when the content is one text (absent for parts and for an assistant without text).
    std::optional<std::string> textContent() const { return text; }
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

nlohmann::ordered_json toJson(const ChatMessage& message);
std::expected<ChatMessage, std::string> chatMessageFromJson(const nlohmann::json& json);

struct FunctionDefinition {
    std::string name;
    std::optional<std::string> description;
    // Written into the request as it stands, with no check of its form.
    std::optional<nlohmann::json> parameters;
};
nlohmann::ordered_json toJson(const FunctionDefinition& function);

struct Tool {
    FunctionDefinition function;
};

struct ToolChoice {
    enum class Kind { none, automatic, function };
    Kind kind = Kind::automatic;
    // Read only when kind is function; the other kinds are written as a bare word.
    std::string functionName;
};

struct ChatQuery {
    std::vector<ChatMessage> messages;
    std::string model;
    std::optional<std::vector<Tool>> tools;
    // Has an effect only when tools is present as well.
    std::optional<ToolChoice> toolChoice;
    // OpenAIClient sets this on its own copy of the query, false in chats and true in chatsStream,
    // so the caller's value does not matter there.
    bool stream = false;
};
nlohmann::ordered_json toJson(const ChatQuery& query);

struct ChatUsage {
    int64_t completionTokens = 0;
    int64_t promptTokens = 0;
    int64_t totalTokens = 0;
};

struct ChatChoice {
    int64_t index = 0;
    ChatMessage message;
    std::optional<std::string> finishReason;
};

struct ChatResult {
    std::string id;
    std::string object;
    double created = 0;
    std::string model;
    std::vector<ChatChoice> choices;
    // Absent when the reply brought no usable usage object, which is not the same as counts of 0.
    std::optional<ChatUsage> usage;
    std::optional<std::string> systemFingerprint;
};
std::expected<ChatResult, std::string> chatResultFromJson(const nlohmann::json& json);
nlohmann::ordered_json toJson(const ChatResult& result);

// The new piece of one choice, not the text so far: the caller appends the deltaContent values of
// the same index to get the whole answer.
struct ChatStreamChoice {
    int64_t index = 0;
    std::optional<std::string> deltaContent;
    std::optional<std::string> finishReason;
};

struct ChatStreamResult {
    std::string id;
    std::string object;
    double created = 0;
    std::string model;
    std::vector<ChatStreamChoice> choices;
};
std::expected<ChatStreamResult, std::string> chatStreamResultFromJson(const nlohmann::json& json);

// Has no toJson overload; OpenAIClient::embeddings builds its body directly.
struct EmbeddingsQuery {
    std::string input;
    std::string model;
};

struct EmbeddingsUsage {
    int64_t promptTokens = 0;
    int64_t totalTokens = 0;
};

struct EmbeddingsResult {
    struct Entry {
        std::string object;
        std::vector<double> embedding;
        // The number given in the reply, or 0 when there is none; the place in data is independent
        // of it.
        int64_t index = 0;
    };
    std::vector<Entry> data;
    std::string model;
    EmbeddingsUsage usage;
    std::string object;
};
std::expected<EmbeddingsResult, std::string> embeddingsResultFromJson(const nlohmann::json& json);

// The object "error" of a provider's error body.
struct APIErrorBody {
    std::string message;
    // Empty when the provider sent no type or one that is not a text.
    std::string type;
    std::optional<std::string> param;
    std::optional<std::string> code;
};
// Absent when the value has no "error" object; an error naming the member when its "message" is not a
// text. "type", "param" and "code" of another type read as absent.
std::expected<std::optional<APIErrorBody>, std::string> apiErrorFromJson(const nlohmann::json& json);

} // namespace kv::llm::openai
