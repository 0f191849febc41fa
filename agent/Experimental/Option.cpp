/*
 * Turns plan nodes into log text and JSON, and JSON back into plan nodes. Decoding shares one
 * StrictReader: optionFromJson creates it over a local error string, readOption takes the outer
 * keys and passes nested objects to readContext and readObservation, and the error string then
 * decides between a value and a failure. Encoding mirrors that nesting through the three toJson
 * overloads.
 */
#include "agent/Experimental/Option.h"

#include "llm/Log.h"

namespace kv::agent {

namespace {

// A text as a quoted literal: quotes, backslashes and control characters escaped.
std::string quotedLiteral(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        // The bytes of a multi-byte UTF-8 character land here and are copied one by one, so
        // non-ASCII text comes out intact.
        default:
            out += ch;
        }
    }
    return out + "\"";
}

// These reads have no fallback, unlike textOr in readOption: a context object without
// \"actionHistory\" makes the whole decoding fail.
void readContext(llm::decode::StrictReader& reader, OptionContext& context) {
    reader.text("task", context.task);
    reader.text("plan", context.plan);
    reader.texts("actionHistory", context.actionHistory);
}

void readObservation(llm::decode::StrictReader& reader, Obs& observation) {
    reader.text("tree", observation.tree);
    reader.text("image", observation.image);
}

} // namespace

std::string OptionContext::description() const {
    std::string history;
    // An empty entry still adds two quotes to history, so the emptiness test marks the first entry
    // correctly: the entries \"\" and \"x\" give \"\", \"x\".
    for (const auto& entry : actionHistory)
        history += (history.empty() ? "" : ", ") + quotedLiteral(entry);
    return "OptionContext(task: " + quotedLiteral(task) + ", plan: " + quotedLiteral(plan) +
           ", actionHistory: [" + history + "])";
}

void Option::printDetails() const {
    llm::printLine("Name: " + name);
    llm::printLine("Info:" + info);
    llm::printLine("Context: " + context.description());
    llm::printLine("Obs: too long, omitted");
    llm::printLine("Code: " + code);
}

std::string Option::shortDescription() const {
    return "(name: " + name + ", info: " + info + ")";
}

// A brace list becomes a JSON object here because each element is a pair that starts with a
// string. ordered_json keeps the keys in the order written, which the exact text of a dump depends
// on.
nlohmann::ordered_json toJson(const OptionContext& context) {
    return {{"task", context.task}, {"plan", context.plan}, {"actionHistory", context.actionHistory}};
}

nlohmann::ordered_json toJson(const Obs& observation) {
    return {{"tree", observation.tree}, {"image", observation.image}};
}

nlohmann::ordered_json toJson(const Option& option) {
    return {{"name", option.name},
            {"info", option.info},
            {"context", toJson(option.context)},
            {"state", toJson(option.state)},
            {"code", option.code}};
}

void readOption(llm::decode::StrictReader& reader, Option& option) {
    reader.textOr("name", option.name, "");
    reader.textOr("info", option.info, "");
    reader.optionalObject("context", [&](llm::decode::StrictReader& r) { readContext(r, option.context); });
    reader.optionalObject("state", [&](llm::decode::StrictReader& r) { readObservation(r, option.state); });
    reader.textOr("code", option.code, "");
}

std::expected<Option, std::string> optionFromJson(const nlohmann::json& json) {
    // The reader reports into this string, so it is declared first and outlives the reader.
    std::string error;
    llm::decode::StrictReader reader(json, "", error);
    Option option;
    // A value that is not an object, such as [], skips the member reads and leaves through the
    // same error check as a bad member.
    if (reader.ok())
        readOption(reader, option);
    if (!error.empty())
        return std::unexpected(error);
    return option;
}

} // namespace kv::agent
