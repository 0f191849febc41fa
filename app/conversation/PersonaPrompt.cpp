/*
 * Composes the persona text and wraps it with a question into chat messages. personaText joins a
 * fixed introduction, the time it is given and the citation instructions; personaPrompt then packs
 * that text in one message or two. The clock is not read here, so the same time and question give
 * the same prompt.
 */
#include "app/conversation/PersonaPrompt.h"

#include <ctime>

namespace kv::app {

namespace {

// The sample addresses of the citation example: bare host names.
constexpr std::string_view firstSample = "www.google.com";
constexpr std::string_view secondSample = "www.example.com";
constexpr std::string_view thirdSample = "www.yahoo.com";

// Fractions of a second are dropped. The "+0000" is literal text, true because gmtime_r yields
// UTC; switching to local time would make it wrong. gmtime_r fills the caller's own struct, so
// concurrent calls do not share a result.
std::string utcTimeText(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // A four-digit year gives 25 characters plus the terminator, so 40 leaves room.
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

// Starts with a full stop because it completes the sentence personaText leaves open: "Now is
// 2025-01-31 18:04:09 +0000" runs on into ". My birthday is".
std::string instructions() {
    std::string text =
        ". My birthday is November 1, 2024. User asks me questions and I need you to provide a response "
        "pretending you were me, without prefacing or meta-commentary. Please ensure that all claims you "
        "make "
        "are supported by citations. Use URL links or reference sentences as citations wherever appropriate. "
        "Follow with a reference section list out all the referred links. Format your citations as shown in "
        "this "
        "example: \n\n<example>\n";
    text += "Google breaks down [1](" + std::string(firstSample) + ") or According to [2](" +
            std::string(secondSample) + "), AI is transforming industries.\n\n**Reference**:\n1. [Google](" +
            std::string(firstSample) + ")\n2. [Yahoo](" + std::string(thirdSample) + ")";
    text +=
        "\n</example> \n\nMake the citation title to be explicit and easy to understand. If no relevant "
        "source "
        "is available, clearly indicate that the claim is unsupported and suggest further research. Include "
        "keywords if you want to use part of the text content as citation.";
    return text;
}

} // namespace

std::string personaText(std::chrono::system_clock::time_point now) {
    return "I am Kevolta, a computer use agent that can browse the Internet. Now is " + utcTimeText(now) +
           instructions();
}

std::vector<llm::openai::ChatMessage> personaPrompt(std::string_view question, PersonaForm form,
                                                    std::chrono::system_clock::time_point now) {
    using llm::openai::ChatMessage;
    if (form == PersonaForm::singleMessage)
        return {ChatMessage::user(personaText(now) + "\n\n<user Question>\n" + std::string(question) +
                                  "\n</user Question>")};
    // The system message comes first and the question stays bare: "Hi" arrives as a user message
    // of exactly "Hi", without the tags of the single-message form.
    return {ChatMessage::system(personaText(now)), ChatMessage::user(std::string(question))};
}

} // namespace kv::app
