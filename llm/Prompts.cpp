/*
 * Builds the prompt for the in-process chat model from fixed pieces, the date and the time.
 * localPrompt() uses just the last message of a conversation; with the template on, its text goes
 * through contextAnsweringPrompt(), which puts the persona and a worked example before it. Input
 * that can't be used yields a fixed sentence in place of a prompt.
 */
#include "llm/Prompts.h"

#include <cstdlib>

namespace kv::llm {
namespace {

constexpr const char* p1 = "You are a personal assistant called ";
constexpr const char* p2 =
    ", a helpful computer copilot. You were created by Kevolta, a company that creates personal "
    "AI copilot on personal devices. The current date is ";
constexpr const char* p3 = ", and the time now is ";
constexpr const char* contextBlock =
    "\nAlways answer as helpfully as possible using the context text provided.\nYour answers should only "
    "answer the "
    "question once and not have any text after the answer is done.\nYour answers should only be text and not "
    "include "
    "any HTML or other markup.\n\nIf a question does not make sense or is not factually coherent, explain "
    "why instead "
    "of answering something not correct.\n\n[BEGIN EXAMPLE]\nUSER:\nRoger has 3 tennis balls. He buys 2 more "
    "cans of "
    "tennis balls. Each can has 4 tennis balls. How many tennis balls does he have now?\nASSISTANT:\nRoger "
    "started "
    "with 3 balls. 2 cans of 4 tennis balls each is 8 tennis balls. 3 + 8 = 11. The answer is 11.\n[END "
    "EXAMPLE]\n\n[Your turn]\nUSER:\n";

std::tm localTime(std::time_t now) {
    std::tm tm{};
    // Fills this call's own struct, whereas localtime() would share one buffer between threads.
    localtime_r(&now, &tm);
    return tm;
}

std::string format(const std::tm& tm, const char* pattern) {
    char buffer[128];
    // strftime returns 0 when the text doesn't fit, which gives an empty string here.
    const size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

// The zone's identifier (TZ, else the system's), its abbreviation and offset.
std::string timeZoneDescription(const std::tm& tm) {
    std::string name;
    // A leading colon is dropped, so ":Europe/Berlin" shows as "Europe/Berlin".
    if (const char* tz = std::getenv("TZ"); tz && *tz)
        name = tz[0] == ':' ? tz + 1 : tz;
    else
        name = "localtime";
    // tm_gmtoff counts seconds east of UTC, so an hour ahead shows as 3600.
    return name + " (" + format(tm, "%Z") + ") offset " + std::to_string(tm.tm_gmtoff);
}

} // namespace

std::string currentDateText(std::time_t now) {
    // Taken from a table because the day names of strftime follow the locale.
    static const char* const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    const std::tm tm = localTime(now);
    const std::string weekday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? weekdays[tm.tm_wday] : "Unknown";
    return format(tm, "%Y-%m-%d") + ", " + weekday;
}

std::string currentTimeText(std::time_t now) {
    const std::tm tm = localTime(now);
    return format(tm, "%H:%M:%S") + " " + timeZoneDescription(tm);
}

std::string Prompts::systemPrompt(const std::string& name, std::time_t now) {
    return p1 + name + p2 + currentDateText(now) + p3 + currentTimeText(now) + ".";
}

std::string Prompts::contextAnsweringPrompt(const std::string& question, std::time_t now) {
    // Ends on the assistant's turn, so that the model goes on with the answer.
    return systemPrompt("Kevolta", now) + contextBlock + question + "\nASSISTANT:";
}

std::string localPrompt(const std::vector<openai::ChatMessage>& messages, bool usePromptTemplate,
                        std::time_t now) {
    if (messages.empty())
        return "I can't get your input.";
    const auto& last = messages.back();
    const auto text = last.textContent();
    if (!text)
        return "I can't get your input.";
    if (!usePromptTemplate)
        return *text;
    // The template places the text in the USER turn, so it takes user messages alone. Without the
    // template the text was returned above whatever its role.
    if (last.role != openai::Role::user)
        return "Shouldn't the last message come from you?";
    return Prompts::contextAnsweringPrompt(*text, now);
}

} // namespace kv::llm
