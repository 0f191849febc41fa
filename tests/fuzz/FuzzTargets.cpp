// The fuzz targets: every reader of bytes from outside (model providers, the back end, programs a
// model writes, the values pages give the agent's page programs), fed the way the clients feed them,
// with the checks that must hold for any input.

#include "tests/fuzz/FuzzDriver.h"
#include "tests/fuzz/SeedFiles.h"

#include "agent/KevoLang/Action.h"
#include "agent/KevoLang/tests/FakePrimitives.h"
#include "agent/Perception/InteractiveElements.h"
#include "agent/Perception/PageScriptReply.h"
#include "agent/Server/AnthropicConversation.h"
#include "agent/Server/AnthropicReply.h"
#include "agent/Server/ChatResponse.h"
#include "agent/Server/ModelResponses.h"
#include "agent/Server/ServerLog.h"
#include "llm/Log.h"
#include "llm/openai/ChatTypes.h"
#include "llm/openai/OpenAIClient.h"
#include "llm/openai/SseParser.h"
#include "platform/core/Utf8.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace kv::test::fuzz {
namespace {

using Json = nlohmann::json;
namespace openai = llm::openai;

// A target's own check: a failure ends the run like a sanitizer report (the input is saved).
void require(bool condition, const char* what) {
    // abort raises SIGABRT, and the driver's handler for it writes the running input to the corpus
    // folder before the process dies. The message is flushed first, so it is out by then.
    if (!condition) {
        std::cerr << "fuzz: check failed: " << what << std::endl;
        std::abort();
    }
}

// As the model clients read a body: an invalid byte is repaired first, a body that is not JSON is
// discarded.
Json parsedLikeTheClients(std::string_view text) {
    const std::string repaired =
        platform::utf8::isValid(text) ? std::string(text) : platform::utf8::repaired(text);
    // With false as the last argument, bad JSON gives a discarded value instead of an exception,
    // so callers must test is_discarded before reading it. An exception here would reach the
    // driver and be recorded as a crash.
    return Json::parse(repaired, nullptr, false);
}

// The event stream fed whole and fed in pieces (cut where the input's own bytes say) must give the
// same events: the client receives it in whatever pieces the network makes.
void sseTarget(std::string_view input) {
    openai::SseParser whole;
    std::vector<openai::SseEvent> expected;
    whole.feed(input, expected);
    whole.finish(expected);

    openai::SseParser pieces;
    std::vector<openai::SseEvent> got;
    std::size_t at = 0, step = 1;
    while (at < input.size()) {
        // The step lies between 1 and 13, so the loop always moves on, and it depends only on the
        // input, so a saved input is cut in the same places again. For "data: x" the first byte is
        // 100: (1 * 7 + 100) % 13 + 1 is 4. The next piece starts at the colon, 58: (4 * 7 + 58) %
        // 13 + 1 is 9, cut down to the 3 bytes left.
        step = (step * 7 + static_cast<unsigned char>(input[at])) % 13 + 1;
        const std::size_t length = std::min(step, input.size() - at);
        pieces.feed(input.substr(at, length), got);
        at += length;
    }
    pieces.finish(got);
    require(got == expected, "an event stream fed in pieces gives the events of the whole stream");
    for (const auto& event : expected)
        require(event.data.size() <= input.size(), "an event's data is no longer than the stream");
}

void chatReplyTarget(std::string_view input) {
    const Json value = parsedLikeTheClients(input);
    if (value.is_discarded())
        return;
    (void)openai::apiErrorFromJson(value);
    // Encoding the decoded result again checks more than decoding alone: dump throws on a string
    // that is not UTF-8, and since nothing here catches it, that would count as a crash.
    if (auto result = openai::chatResultFromJson(value))
        (void)openai::toJson(*result).dump();
}

// Both readers get each value that parses, whatever its shape, so a list or a bare number reaches
// them as well as an object.
void streamChunkTarget(std::string_view input) {
    const Json value = parsedLikeTheClients(input);
    if (value.is_discarded())
        return;
    (void)openai::apiErrorFromJson(value);
    (void)openai::chatStreamResultFromJson(value);
}

void embeddingsTarget(std::string_view input) {
    const Json value = parsedLikeTheClients(input);
    if (value.is_discarded())
        return;
    if (auto result = openai::embeddingsResultFromJson(value))
        for (const auto& entry : result->data)
            (void)entry.embedding.size();
}

// An error reply: the status comes from the first two bytes, the body is the rest.
void errorBodyTarget(std::string_view input) {
    // Maps the two bytes onto 400 to 599. For an input starting with "Hi", 72 * 256 + 105 is
    // 18537, the remainder by 200 is 137 and the status 537. The casts keep bytes above 127 from
    // turning negative, which could give a status below 400; an input too short for this gets 500.
    const long status =
        input.size() >= 2
            ? 400 + (static_cast<unsigned char>(input[0]) * 256 + static_cast<unsigned char>(input[1])) % 200
            : 500;
    // substr throws when its start is past the end, so the start is held to the input's size:
    // inputs of zero, one or two bytes give an empty body.
    const std::string body(input.substr(std::min<std::size_t>(2, input.size())));
    const openai::OpenAIError error = openai::errorFromReply(status, body);
    (void)error.description();
    (void)error.localizedDescription();
    (void)error.isRateLimit();
}

// The back end's replies: its chat reply and each model's reply shape.
void backendReplyTarget(std::string_view input) {
    // The sink drops what it is handed. The object needs its name, since a nameless temporary
    // would be gone at the end of this statement.
    const agent::ScopedServerLogSink quiet([](agent::ServerLogKind, std::string_view) {});
    const Json value = Json::parse(input, nullptr, false);
    if (!value.is_discarded()) {
        // The three decoders are tried independently on the same value, so a reply accepted by one
        // is still shown to the others, and each result must survive being encoded.
        if (auto chat = agent::ChatResponse::decode(value))
            (void)chat->encode().dump();
        if (auto gemini = agent::GeminiResponse::decode(value))
            (void)gemini->encode().dump();
        if (auto experimental = agent::GeminiExperimentalResponse::decode(value))
            (void)experimental->encode().dump();
    }
    // Stands outside the test above because extractText takes the raw text: input that is not JSON
    // has to be handled too, under each of these model names.
    for (const char* model : {"claude-3-5-sonnet", "gpt-4o", "gemini-1.5-pro", "gemini-exp-1206",
                              "vertex-gemini-2.0-flash", "deepseek-chat"})
        (void)agent::ModelResponses::extractText(input, model);
}

// A value nested 10^5 deep, as lists and as objects: past the driver's input size, so each target
// below reads these once besides the inputs it is given.
const std::vector<std::string>& deeplyNested() {
    static const std::vector<std::string> texts = [] {
        // The lists come to 200,000 bytes. The objects take 11 bytes per opening, one for the
        // innermost 1 and one per closing brace, 1,200,001 in all, which is more than the
        // 1,048,576 bytes the driver keeps by default. Both texts are well-formed, so a refusal
        // comes from their depth and not from a syntax error.
        constexpr std::size_t depth = 100'000;
        std::string objects;
        for (std::size_t i = 0; i < depth; ++i)
            objects += "{\"content\":";
        objects += "1" + std::string(depth, '}');
        return std::vector<std::string>{std::string(depth, '[') + std::string(depth, ']'), objects};
    }();
    return texts;
}

// What the agent's page programs give back: the engine's JSON text of a value, read into each of the
// records the agent makes of one, and the interactive-element program's own JSON text.
void pageScriptReplyTarget(std::string_view input) {
    // The static makes this run once, during the target's first input, and its time counts against
    // that input's limit. The nested texts do not pass through runOne, so if the check fails, the
    // file saved holds the first input and not the nested text.
    static const bool deepRejected = [] {
        for (const auto& text : deeplyNested())
            if (agent::pageScriptReplyFromJson(text.c_str()) || agent::interactiveElementsFromJson(text))
                return false;
        return true;
    }();
    require(deepRejected, "a value nested 10^5 deep is refused");
    // Copied because input is a view without a terminator, which c_str provides. Reading by c_str
    // also stops at a zero byte, while interactiveElementsFromJson below gets the whole text, so
    // the two can see different input.
    const std::string text(input);
    const agent::PageScriptReply reply = agent::pageScriptReplyFromJson(text.c_str());
    if (reply && *reply) {
        const Json& value = **reply;
        // Rows may be refused as a whole, but if they are given, none may be missing: a list of
        // three has to give three rows.
        if (auto rows = agent::elementDescriptionRows(value))
            require(rows->size() == value.size(), "description rows are handed over whole");
        (void)value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (auto list = agent::interactiveElementsFromJson(text)) {
        // The replace handler writes a substitute character where a string is not valid UTF-8;
        // with dump's default handler the same string would throw and be recorded as a crash.
        for (const auto& entry : list->rejected)
            (void)entry.dump(-1, ' ', false, Json::error_handler_t::replace);
        // An entry takes at least one byte of text: "[1,2]" has 5 bytes and can give no more than
        // 2 entries. A reader that repeated entries could break this bound.
        require(list->elements.size() + list->rejected.size() <= text.size(), "no more entries than bytes");
    }
}

// The computer-use reply: read, logged redacted, and its content taken into the conversation the
// next request sends.
void anthropicReplyTarget(std::string_view input) {
    static const bool deepRejected = [] {
        for (const auto& text : deeplyNested())
            if (agent::parseAnthropicReply(text))
                return false;
        return true;
    }();
    require(deepRejected, "a reply nested 10^5 deep is refused");
    auto reply = agent::parseAnthropicReply(input);
    if (!reply)
        return;
    require(reply->is_object(), "a reply read is an object");
    (void)agent::redactedReplyText(*reply);
    (void)agent::hasEmptyStringValue(*reply);
    const auto content = reply->find("content");
    if (content == reply->end())
        return;
    // The content goes in unchanged under both roles, whatever its type, so the functions below
    // can meet a string, a number or null as well as a list of blocks. The inner lists of key and
    // value pairs become objects, while Json::array keeps the outer one a list.
    const Json conversation = Json::array({{{"role", "user"}, {"content", "go"}},
                                           {{"role", "assistant"}, {"content", *content}},
                                           {{"role", "user"}, {"content", *content}}});
    for (const auto& message : conversation)
        (void)agent::containsToolResultImage(message);
    std::string body;
    agent::writeThinnedForRequest(conversation, body);
    require(Json::accept(body), "the thinned conversation is JSON");
}

// Cancels a source after a time unless destroyed first.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds after)
        : thread_([this, after] {
              std::unique_lock lock(mutex_);
              // The predicate is tested before waiting and after each wake, so a destructor that
              // sets done_ early is not missed and a spurious wake does not cancel. wait_for
              // returns false only when the time has passed with done_ still unset.
              if (!changed_.wait_for(lock, after, [this] { return done_; }))
                  source_.cancel();
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    platform::CancellationToken token() const { return source_.token(); }

private:
    platform::CancellationSource source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// A program as a model writes it, parsed and run against fake primitives with a short time limit;
// a run that does not end soon after its limit and its cancellation is a hang.
void kevolangTarget(std::string_view input) {
    const llm::ScopedLogSink quietModel([](llm::LogChannel, std::string_view) {});
    auto table = std::make_shared<agent::KevoLang::test::FakePrimitives>();
    // Declared before action, so it is destroyed after it and the token's source outlives the run.
    // The time limit and the cancellation both fall at about 500 ms, with 200 ms of grace, well
    // inside the default input limit of 2000 ms; an --input-limit-ms below that sum could report
    // an ordinary endless loop as a hang.
    const Deadline deadline(std::chrono::milliseconds(500));
    agent::KevoLang::RunOptions options;
    options.console = [](std::string_view) {};
    options.timeLimitSeconds = 0.5;
    options.cancellation = deadline.token();
    options.cancelGrace = std::chrono::milliseconds(200);
    agent::KevoLang::Action action{std::string(input), table, std::move(options)};
    auto [kind, outcome] = action.run();
    require(outcome != nullptr, "a run always gives an outcome");
}

const std::vector<std::string> jsonTokens = {"{",
                                             "}",
                                             "[",
                                             "]",
                                             ":",
                                             ",",
                                             "\"",
                                             "null",
                                             "true",
                                             "false",
                                             "0",
                                             "-1",
                                             "0.5",
                                             "1e308",
                                             "1e999",
                                             "-1e999",
                                             "9223372036854775807",
                                             "9223372036854775808",
                                             "-9223372036854775809",
                                             "18446744073709551616",
                                             "\"\\u0000\"",
                                             "\"\\ud83d\\ude00\"",
                                             "\"\\ud800\"",
                                             "\"\xc3\xa9\"",
                                             "\"choices\"",
                                             "\"message\"",
                                             "\"content\"",
                                             "\"delta\"",
                                             "\"role\"",
                                             "\"tool_calls\"",
                                             "\"function_call\"",
                                             "\"function\"",
                                             "\"arguments\"",
                                             "\"name\"",
                                             "\"index\"",
                                             "\"finish_reason\"",
                                             "\"usage\"",
                                             "\"prompt_tokens\"",
                                             "\"total_tokens\"",
                                             "\"created\"",
                                             "\"data\"",
                                             "\"embedding\"",
                                             "\"error\"",
                                             "\"code\"",
                                             "\"type\"",
                                             "\"param\"",
                                             "\"candidates\"",
                                             "\"parts\"",
                                             "\"text\"",
                                             "\"safetyRatings\"",
                                             "\"category\"",
                                             "\"probability\"",
                                             "\"usageMetadata\"",
                                             "\"modelVersion\""};

// The JSON tokens and the members of page-program values and computer-use replies.
const std::vector<std::string> pageAndToolTokens = [] {
    // Copies jsonTokens while the globals are being initialized, which works because jsonTokens is
    // defined earlier in the same file; moved below this, it would be read before it is built.
    std::vector<std::string> tokens = jsonTokens;
    for (const char* token : {"\"selector\"", "\"frame\"", "\"description\"", "\"x\"", "\"y\"", "\"width\"",
                              "\"height\"", "\"{\\\"x\\\":1,\\\"y\\\":2,\\\"width\\\":3,\\\"height\\\":4}\"",
                              "\"tool_use\"", "\"tool_result\"", "\"input\"", "\"action\"", "\"coordinate\"",
                              "\"source\"", "\"media_type\"", "\"image/png\"", "\"model_api_key\""})
        tokens.emplace_back(token);
    return tokens;
}();

// Carries the three line ends an event stream allows, \n, \r and \r\n, the blank line that ends an
// event, a line starting with a colon, which is a comment, and the UTF-8 byte order mark.
const std::vector<std::string> sseTokens = {
    "data: ", "data:", "event: ", "id: ",   "retry: ",          ": comment",   "\n",
    "\r",     "\r\n",  "\n\n",    "[DONE]", "{\"choices\":[]}", "\xef\xbb\xbf"};

const std::vector<std::string> kevolangTokens = {"let ",
                                                 "var ",
                                                 "func ",
                                                 "return ",
                                                 "if ",
                                                 "else ",
                                                 "for ",
                                                 " in ",
                                                 "while ",
                                                 "repeat ",
                                                 "guard ",
                                                 "do {",
                                                 "} catch {",
                                                 "try ",
                                                 "switch ",
                                                 "case ",
                                                 "default:",
                                                 "break",
                                                 "continue",
                                                 "{",
                                                 "}",
                                                 "(",
                                                 ")",
                                                 "[",
                                                 "]",
                                                 ":",
                                                 ",",
                                                 ".",
                                                 "=",
                                                 "==",
                                                 "+=",
                                                 "-",
                                                 "*",
                                                 "/",
                                                 "%",
                                                 "&&",
                                                 "||",
                                                 "!",
                                                 "?",
                                                 "??",
                                                 "->",
                                                 "\"",
                                                 "\\(",
                                                 "\"\"\"",
                                                 "nil",
                                                 "true",
                                                 "false",
                                                 "0",
                                                 "9223372036854775807",
                                                 "-9223372036854775808",
                                                 "1e308",
                                                 "$0",
                                                 "_",
                                                 "click()",
                                                 "fail()",
                                                 "getText()",
                                                 "getNumber()",
                                                 "throws()",
                                                 "nested()",
                                                 "Print(",
                                                 "\n"};

std::vector<std::string> wholeFile(const std::string& text) {
    return {text};
}

std::vector<FuzzTarget> targets() {
    const std::vector<std::string> replySeeds = {"tests/stub_backend/scenarios"};
    // The values are matched to FuzzTarget's fields by position: name, seeds, dictionary, run,
    // seedsOf. The name is also the corpus folder, so renaming a target leaves its saved inputs
    // behind unless the folder is renamed with it.
    return {
        {"sse", replySeeds, sseTokens, sseTarget, replyBodiesOf},
        {"chat-reply", replySeeds, jsonTokens, chatReplyTarget, replyBodiesOf},
        {"stream-chunk", replySeeds, jsonTokens, streamChunkTarget, replyBodiesOf},
        {"embeddings", replySeeds, jsonTokens, embeddingsTarget, replyBodiesOf},
        {"error-body", replySeeds, jsonTokens, errorBodyTarget, replyBodiesOf},
        {"backend-reply", replySeeds, jsonTokens, backendReplyTarget, replyBodiesOf},
        {"page-script-reply",
         {"tests/fuzz/seeds/page-script-reply"},
         pageAndToolTokens,
         pageScriptReplyTarget,
         wholeFile},
        {"anthropic-reply",
         {"tests/fuzz/seeds/anthropic-reply"},
         pageAndToolTokens,
         anthropicReplyTarget,
         wholeFile},
        {"kevolang",
         {"tests/golden/kevolang", "tests/stub_backend/scenarios/foreground", "tests/fuzz/seeds/kevolang"},
         kevolangTokens,
         kevolangTarget,
         [](const std::string& text) {
             auto programs = programsIn(text);
             // A file in which programsIn finds nothing is taken as one program, so it still gives
             // the corpus a seed.
             if (programs.empty())
                 programs.push_back(text);
             return programs;
         }},
    };
}

} // namespace
} // namespace kv::test::fuzz

int main(int argc, char** argv) {
    return kv::test::fuzz::fuzzMain(kv::test::fuzz::targets(), argc, argv);
}
