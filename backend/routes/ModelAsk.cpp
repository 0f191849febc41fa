/*
 * Carries a route's question to the user's model and brings back text, a program or a ready error
 * reply. A prompt is rendered, made into chat messages and sent; askForProgram adds the step that
 * reads a program out of the answer. Around this path stand readers for the client's JSON, which
 * turn bad input into a 400 reply or an empty value, and helpers that prepare images and long
 * texts. Where the error side is a Reply, the caller can return it as it is.
 */
#include "backend/routes/ModelAsk.h"

#include "backend/routes/ModelReplies.h"
#include "platform/core/Utf8.h"

#include <algorithm>

namespace kv::backend {
namespace {

using llm::openai::ChatMessage;
using llm::openai::ContentPart;

// Checks the characters only, not the length or where "=" stands. Empty text passes, so the caller
// has to test the size itself. Line breaks are allowed because imageDataURL takes them out
// afterwards.
bool isBase64(std::string_view text) {
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == '\n' ||
              c == '\r'))
            return false;
    return true;
}

// Takes the image parts out of the messages; false when there were none.
bool dropImages(std::vector<ChatMessage>& messages) {
    bool dropped = false;
    for (auto& message : messages) {
        // A message without parts already is plain text and stays untouched.
        if (!message.parts)
            continue;
        std::string text;
        for (const auto& part : *message.parts) {
            if (part.type != ContentPart::Type::text) {
                dropped = true;
                continue;
            }
            // Text parts are joined by a blank line. A message that held only images ends up with
            // empty text but keeps its place in the conversation.
            text += (text.empty() ? "" : "\n\n") + part.text;
        }
        message.parts.reset();
        message.text = std::move(text);
    }
    return dropped;
}

} // namespace

// Picks the refusals after which askModel may try again without images. Other statuses, such as
// 401 or 429, and other kinds of error go straight back to the caller.
bool refusedAsBadRequest(const ModelError& error) {
    return error.kind == ModelError::Kind::refused &&
           (error.status == 400 || error.status == 415 || error.status == 422 || error.status == 500);
}

std::vector<ChatMessage> questionMessages(const ModelQuestion& question) {
    std::vector<ChatMessage> messages;
    if (!question.prompt.system.empty())
        messages.push_back(ChatMessage::system(question.prompt.system));
    // Without images the user turn is plain text; with them it becomes a list of parts, the text
    // first and then the images in their given order.
    if (question.images.empty()) {
        messages.push_back(ChatMessage::user(question.prompt.user));
        return messages;
    }
    std::vector<ContentPart> parts{ContentPart::makeText(question.prompt.user)};
    for (const auto& image : question.images)
        parts.push_back(ContentPart::makeImage(image));
    messages.push_back(ChatMessage::user(std::move(parts)));
    return messages;
}

// Makes at most two calls, both to the client fetched here. The answer is returned as the model
// gave it, with any reasoning still in it.
std::expected<std::string, ModelError> askModel(ModelSource& source, std::vector<ChatMessage> messages,
                                                std::size_t maxAnswerBytes,
                                                const platform::CancellationToken& cancellation) {
    auto model = source.current();
    if (!model)
        return std::unexpected(model.error());
    ModelRequest request;
    request.maxAnswerBytes = maxAnswerBytes;
    request.messages = std::move(messages);
    auto answer = (*model)->complete(request, cancellation);
    // The order matters: dropImages changes the request, so it may run only after a refusal that
    // allows a second try. When it finds no image the request would be the same again, and the
    // first error is returned.
    if (answer || !refusedAsBadRequest(answer.error()) || !dropImages(request.messages))
        return answer;
    return (*model)->complete(request, cancellation);
}

std::expected<std::string, Reply> askWithPrompt(const ModelRoutesServices& services,
                                                std::string_view promptName, const PromptValues& values,
                                                std::vector<std::string> images,
                                                const platform::CancellationToken& cancellation) {
    auto prompt = services.prompts.render(promptName, values);
    // A prompt that cannot be rendered ends here with a 500, before the model is asked.
    if (!prompt)
        return std::unexpected(Reply::error(500, "The back end's prompt cannot be used: " + prompt.error()));
    const ModelQuestion question{std::move(*prompt), std::move(images)};
    auto answer = askModel(services.model, questionMessages(question), question.maxAnswerBytes, cancellation);
    if (!answer)
        return std::unexpected(modelErrorReply(answer.error()));
    return std::move(*answer);
}

std::expected<ProgramAnswer, Reply> askForProgram(const ModelRoutesServices& services,
                                                  std::string_view promptName, const PromptValues& values,
                                                  std::vector<std::string> images,
                                                  const platform::CancellationToken& cancellation) {
    auto answer = askWithPrompt(services, promptName, values, std::move(images), cancellation);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // The model did answer, so a missing program gets the reply for an unusable answer rather than
    // one for a model error.
    auto program = programFromAnswer(*answer);
    if (!program)
        return std::unexpected(unusableAnswerReply(program.error()));
    return std::move(*program);
}

std::expected<nlohmann::json, Reply> requestBody(const Request& request) {
    auto body = request.jsonObject();
    if (!body)
        return std::unexpected(Reply::error(400, "The request body is not a JSON object: " + body.error()));
    return std::move(*body);
}

std::expected<std::vector<ChatMessage>, Reply> requestMessages(const nlohmann::json& body) {
    // 256 messages pass and 257 are refused. The reply below spells the number out, so both must
    // change together.
    constexpr std::size_t maxMessages = 256;
    const auto found = body.find("messages");
    if (found == body.end() || !found->is_array() || found->empty())
        return std::unexpected(Reply::error(400, "The request has no \"messages\"."));
    if (found->size() > maxMessages)
        return std::unexpected(Reply::error(400, "The request has more than 256 messages."));
    std::vector<ChatMessage> messages;
    // One malformed message refuses the whole request; skipping it would silently change the
    // conversation.
    for (const auto& item : *found) {
        auto message = llm::openai::chatMessageFromJson(item);
        if (!message)
            return std::unexpected(Reply::error(400, "A message is not a chat message: " + message.error()));
        messages.push_back(std::move(*message));
    }
    return messages;
}

// Joins the turns before the first user turn into one system turn: assistant "A", assistant "B",
// user "C" becomes system "A\n\nB", user "C". A conversation that starts with a user turn, or has
// none, is returned unchanged.
std::vector<ChatMessage> withLeadingInstructions(std::vector<ChatMessage> messages) {
    const auto firstUser = std::ranges::find(messages, llm::openai::Role::user, &ChatMessage::role);
    if (firstUser == messages.end() || firstUser == messages.begin())
        return messages;
    // Tool calls, content parts and turns of other roles cannot be folded into one text, so a
    // single such turn leaves the conversation as it was.
    const bool plainTexts = std::all_of(messages.begin(), firstUser, [](const ChatMessage& message) {
        return message.toolCalls.empty() && !message.parts &&
               (message.role == llm::openai::Role::assistant || message.role == llm::openai::Role::system);
    });
    if (!plainTexts)
        return messages;
    std::string instructions;
    for (auto turn = messages.begin(); turn != firstUser; ++turn) {
        const std::string text = turn->text.value_or("");
        if (text.empty())
            continue;
        if (!instructions.empty())
            instructions += "\n\n";
        instructions += text;
    }
    // firstUser points into messages, so the rest is moved into a new vector and messages is not
    // resized before that. If all the leading turns were empty, they vanish and no system turn
    // takes their place.
    std::vector<ChatMessage> read;
    read.reserve(messages.size());
    if (!instructions.empty())
        read.push_back(ChatMessage::system(std::move(instructions)));
    read.insert(read.end(), std::make_move_iterator(firstUser), std::make_move_iterator(messages.end()));
    return read;
}

// The returned handler holds its own copy of services and so can outlive the caller's object. The
// model source is only referred to, and must live as long as the route.
Handler bound(const ModelRoutesServices& services, ModelHandler handler) {
    return [services, handler](const Request& request, const platform::CancellationToken& cancellation) {
        return handler(services, request, cancellation);
    };
}

// A data URL of an image is passed on unchanged. Other text must be at least 8 characters of the
// base64 alphabet, or there is no image.
std::optional<std::string> imageDataURL(std::string_view text) {
    if (text.starts_with("data:image/"))
        return std::string(text);
    if (text.size() < 8 || !isBase64(text))
        return std::nullopt;
    // The type is chosen by the opening characters, with JPEG for anything unrecognized: text that
    // starts with "iVBORw0KGgo" becomes "data:image/png;base64,iVBORw0KGgo...".
    std::string_view type = "image/jpeg";
    if (text.starts_with("iVBORw0KGgo"))
        type = "image/png";
    else if (text.starts_with("R0lGOD"))
        type = "image/gif";
    else if (text.starts_with("UklGR"))
        type = "image/webp";
    std::string url = "data:" + std::string(type) + ";base64,";
    for (char c : text)
        if (c != '\n' && c != '\r')
            url.push_back(c);
    return url;
}

std::string clipped(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    std::string_view head = text.substr(0, maxBytes);
    // The cut may fall inside a multi-byte UTF-8 character, whose leftover bytes must go to keep
    // the text valid. The note comes on top, so the result can be longer than maxBytes.
    head.remove_suffix(platform::utf8::incompleteTail(head));
    return std::string(head) + "\n[... the rest is cut off]";
}

// A missing key, a value that is not a string and an object that is none all give "", so the
// caller cannot tell them from an empty string.
std::string textMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object())
        return {};
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

} // namespace kv::backend

namespace kv::backend {

// Unlike textMember, this keeps values that are not strings by writing them as compact JSON: 5
// gives "5" and [] gives "[]". Null and {} count as nothing.
std::string anyText(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object())
        return {};
    const auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null() || (found->is_object() && found->empty()))
        return {};
    if (found->is_string())
        return found->get<std::string>();
    // The replace handler matters: by default dump throws on a string that is not valid UTF-8.
    return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> imagesOf(const nlohmann::json& object,
                                  std::initializer_list<std::string_view> keys) {
    std::vector<std::string> images;
    if (!object.is_object())
        return images;
    // Values that are not strings, or not recognized as images, are skipped without an error, so
    // the result may hold fewer images than the request named.
    auto take = [&](const nlohmann::json& value) {
        if (value.is_string())
            if (auto url = imageDataURL(value.get<std::string>()))
                images.push_back(std::move(*url));
    };
    // The images follow the order of keys, then that of each array. Duplicates stay: one image
    // under two keys is returned twice.
    for (auto key : keys) {
        const auto found = object.find(std::string(key));
        if (found == object.end())
            continue;
        if (found->is_array())
            for (const auto& item : *found)
                take(item);
        else
            take(*found);
    }
    return images;
}

} // namespace kv::backend
