/*
 * Turns a raw model reply into its text by rules picked from the model's name, and converts the
 * two typed Gemini replies to and from JSON. extractText parses the body, tries the untyped path
 * lookups, then lets typedRule decode a whole record where the name calls for one. The decoders
 * pass one error string through nested reader callbacks and check it once at the end, so a record
 * is handed out only when that string stayed empty. Failures are logged at error level and end in
 * an absent result.
 */
#include "app/services/ModelResponses.h"

#include "app/services/Logger.h"
#include "llm/decode/StrictReader.h"

#include <array>
#include <initializer_list>

namespace kv::app {
namespace {

using json = nlohmann::json;
using llm::decode::StrictReader;
using Gemini = ModelResponses::GeminiResponse;
using Experimental = ModelResponses::GeminiExperimentalResponse;

// A name's position is its enumerator's value, for example "HARM_CATEGORY_VIOLENCE" at 3, so this
// list must keep the order of HarmCategory. A new enumerator needs its name at the same position.
constexpr std::array<std::string_view, 12> categoryNames = {"HARM_CATEGORY_UNSPECIFIED",
                                                            "HARM_CATEGORY_DEROGATORY",
                                                            "HARM_CATEGORY_TOXICITY",
                                                            "HARM_CATEGORY_VIOLENCE",
                                                            "HARM_CATEGORY_SEXUAL",
                                                            "HARM_CATEGORY_MEDICAL",
                                                            "HARM_CATEGORY_DANGEROUS",
                                                            "HARM_CATEGORY_HARASSMENT",
                                                            "HARM_CATEGORY_HATE_SPEECH",
                                                            "HARM_CATEGORY_SEXUALLY_EXPLICIT",
                                                            "HARM_CATEGORY_DANGEROUS_CONTENT",
                                                            "HARM_CATEGORY_CIVIC_INTEGRITY"};
// Same rule as above for HarmProbability: "LOW" stands at 2, the value of its enumerator.
constexpr std::array<std::string_view, 5> probabilityNames = {"HARM_PROBABILITY_UNSPECIFIED", "NEGLIGIBLE",
                                                              "LOW", "MEDIUM", "HIGH"};

// Exact, case-sensitive comparison; the index of the match becomes the enumerator. E cannot be
// deduced from the arguments, so callers must name it.
template <class E, std::size_t N>
std::optional<E> fromNames(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

// A template because the two reply records each declare their own Content and Part types. Read
// problems are not checked here; decode looks at the reader's error text when everything has been
// read.
template <class Content> void readContent(StrictReader& r, Content& content) {
    r.objects("parts", [&](StrictReader& p) {
        typename Content::Part part;
        p.text("text", part.text);
        content.parts.push_back(std::move(part));
    });
    r.text("role", content.role);
}

template <class Usage> void readUsage(StrictReader& r, Usage& usage) {
    r.object("usageMetadata", [&](StrictReader& u) {
        u.integer("promptTokenCount", usage.promptTokenCount);
        u.integer("candidatesTokenCount", usage.candidatesTokenCount);
        u.integer("totalTokenCount", usage.totalTokenCount);
    });
}

template <class Content> nlohmann::ordered_json encodeContent(const Content& content) {
    // Starts as an explicit array so that content without parts encodes as [] and not as null,
    // which is what a default-constructed value would give.
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (const auto& part : content.parts)
        parts.push_back({{"text", part.text}});
    nlohmann::ordered_json out;
    out["parts"] = std::move(parts);
    out["role"] = content.role;
    return out;
}

// The ordered JSON type keeps members in the order they are assigned here.
template <class Usage> nlohmann::ordered_json encodeUsage(const Usage& usage) {
    nlohmann::ordered_json out;
    out["promptTokenCount"] = usage.promptTokenCount;
    out["candidatesTokenCount"] = usage.candidatesTokenCount;
    out["totalTokenCount"] = usage.totalTokenCount;
    return out;
}

// A step of a lookup: a member key, or firstElement for element 0 of an array.
constexpr const char* firstElement = nullptr;

// Walks the steps from the object; every step must find the kind it expects, and the end is a text.
std::optional<std::string> textAtPath(const json& root, std::initializer_list<const char*> steps) {
    // Only this pointer moves along the path; no part of the document is copied on the way down.
    // For choices, firstElement, message, content it goes from the root to the list, its first
    // entry, the message and finally the value to be read.
    const json* current = &root;
    for (const char* key : steps) {
        // The marker is a null pointer, so it has to be recognised before the step is used as a
        // key in find.
        if (key == firstElement) {
            if (!current->is_array() || current->empty())
                return std::nullopt;
            current = &current->front();
            continue;
        }
        if (!current->is_object())
            return std::nullopt;
        auto it = current->find(key);
        if (it == current->end())
            return std::nullopt;
        current = &*it;
    }
    return StrictReader::textOf(*current);
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// An empty result here is still a success: the caller returns the empty text, which differs from
// an absent one.
template <class Response> std::string firstPartText(const Response& response) {
    if (response.candidates.empty() || response.candidates.front().content.parts.empty())
        return {};
    return response.candidates.front().content.parts.front().text;
}

// The typed rules; absent when neither applies, else the text or the decoding error.
std::optional<std::expected<std::string, std::string>> typedRule(const json& object,
                                                                 const std::string& model) {
    // Tested first because this name also contains "gemini" and would otherwise be decoded as the
    // stable reply. A longer name such as "gemini-exp-1206-b" does go on to the stable rule.
    if (model == "gemini-exp-1206") {
        auto decoded = Experimental::decode(object);
        if (!decoded)
            return std::unexpected("Failed to decode JSON from Gemini experimental response. Error: " +
                                   decoded.error());
        return firstPartText(*decoded);
    }
    if (contains(model, "gemini") && !contains(model, "vertex")) {
        auto decoded = Gemini::decode(object);
        if (!decoded)
            return std::unexpected("Failed to decode JSON from Gemini response. Error: " + decoded.error());
        return firstPartText(*decoded);
    }
    return std::nullopt;
}

} // namespace

// at() throws std::out_of_range for a value that was cast from outside the enumeration.
std::string_view toString(HarmCategory category) {
    return categoryNames.at(static_cast<std::size_t>(category));
}
std::optional<HarmCategory> harmCategoryFromString(std::string_view text) {
    return fromNames<HarmCategory>(categoryNames, text);
}
std::string_view toString(HarmProbability probability) {
    return probabilityNames.at(static_cast<std::size_t>(probability));
}
std::optional<HarmProbability> harmProbabilityFromString(std::string_view text) {
    return fromNames<HarmProbability>(probabilityNames, text);
}

// Fills a local record through nested callbacks, one per list entry or object, and gives it out
// only if no read reported an error. An empty candidates list is valid and leaves the vector
// empty.
std::expected<Gemini, std::string> Gemini::decode(const json& value) {
    std::string error;
    Gemini response;
    StrictReader r(value, "", error);
    r.objects("candidates", [&](StrictReader& c) {
        Candidate candidate;
        c.object("content", [&](StrictReader& content) { readContent(content, candidate.content); });
        c.text("finishReason", candidate.finishReason);
        // The one member whose absence is no error; it then stays unset.
        c.optionalNumber("avgLogprobs", candidate.avgLogprobs);
        response.candidates.push_back(std::move(candidate));
    });
    readUsage(r, response.usageMetadata);
    r.text("modelVersion", response.modelVersion);
    // The record may be only partly filled when an error was noted, so it is dropped in favour of
    // the message.
    if (!error.empty())
        return std::unexpected(error);
    return response;
}

nlohmann::ordered_json Gemini::encode() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& candidate : candidates) {
        nlohmann::ordered_json c;
        c["content"] = encodeContent(candidate.content);
        c["finishReason"] = candidate.finishReason;
        // Left out entirely when unset, so that decoding the result again gives an unset value and
        // not a number.
        if (candidate.avgLogprobs)
            c["avgLogprobs"] = *candidate.avgLogprobs;
        list.push_back(std::move(c));
    }
    nlohmann::ordered_json out;
    out["candidates"] = std::move(list);
    out["usageMetadata"] = encodeUsage(usageMetadata);
    out["modelVersion"] = modelVersion;
    return out;
}

// Works like the stable decoder but also demands an index and safety ratings for each candidate,
// so a stable reply without them is refused.
std::expected<Experimental, std::string> Experimental::decode(const json& value) {
    std::string error;
    Experimental response;
    StrictReader r(value, "", error);
    r.objects("candidates", [&](StrictReader& c) {
        Candidate candidate;
        c.object("content", [&](StrictReader& content) { readContent(content, candidate.content); });
        c.text("finishReason", candidate.finishReason);
        c.integer("index", candidate.index);
        c.objects("safetyRatings", [&](StrictReader& s) {
            Candidate::SafetyRating rating;
            // The converter's empty result marks an unknown name, which fails the whole reply
            // instead of falling back to the unspecified enumerator.
            s.enumeration("category", harmCategoryFromString, rating.category);
            s.enumeration("probability", harmProbabilityFromString, rating.probability);
            candidate.safetyRatings.push_back(rating);
        });
        response.candidates.push_back(std::move(candidate));
    });
    readUsage(r, response.usageMetadata);
    r.text("modelVersion", response.modelVersion);
    if (!error.empty())
        return std::unexpected(error);
    return response;
}

nlohmann::ordered_json Experimental::encode() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& candidate : candidates) {
        // An explicit array again, so a candidate without ratings encodes as [] and its list
        // survives a round trip.
        nlohmann::ordered_json ratings = nlohmann::ordered_json::array();
        for (const auto& rating : candidate.safetyRatings)
            ratings.push_back(
                {{"category", toString(rating.category)}, {"probability", toString(rating.probability)}});
        nlohmann::ordered_json c;
        c["content"] = encodeContent(candidate.content);
        c["finishReason"] = candidate.finishReason;
        c["index"] = candidate.index;
        c["safetyRatings"] = std::move(ratings);
        list.push_back(std::move(c));
    }
    nlohmann::ordered_json out;
    out["candidates"] = std::move(list);
    out["usageMetadata"] = encodeUsage(usageMetadata);
    out["modelVersion"] = modelVersion;
    return out;
}

std::optional<std::string> ModelResponses::extractText(std::string_view body, const std::string& model,
                                                       std::size_t maxDepth) {
    const auto parsed = llm::decode::parseReply(body, maxDepth);
    // Valid JSON whose top level is a list or a plain text is turned away here too, since every
    // rule below starts from an object.
    if (!parsed || !parsed->is_object()) {
        Logger::error("Failed to serialize data to JSON.");
        return std::nullopt;
    }
    const json& object = *parsed;
    // A miss does not end the search. With the model "claude-gpt" and a reply holding only
    // choices, this lookup finds no content member and the next one returns the text.
    if (contains(model, "claude") && !object.empty())
        if (auto text = textAtPath(object, {"content", firstElement, "text"}))
            return text;
    if ((contains(model, "gpt") || contains(model, "parasail") || contains(model, "deepseek")) &&
        !object.empty())
        if (auto text = textAtPath(object, {"choices", firstElement, "message", "content"}))
            return text;
    // The outer optional tells whether a typed rule applied, the inner expected whether its
    // decoding worked. A failed decoding is logged and then runs on to the general failure below,
    // so it leaves two error lines.
    if (auto typed = typedRule(object, model)) {
        if (*typed)
            return **typed;
        Logger::error(typed->error());
    } else if (contains(model, "gemini") && contains(model, "vertex") && !object.empty()) {
        // Asks only for the members on this path, so a reply without role, usage or version still
        // gives its text, where the typed rule would refuse it.
        if (auto text =
                textAtPath(object, {"candidates", firstElement, "content", "parts", firstElement, "text"}))
            return text;
    }
    // Invalid UTF-8 inside a string is replaced in the dump; the default handler would throw from
    // the failure path.
    Logger::error("Failed to extract text from json output:\n" +
                  object.dump(2, ' ', false, json::error_handler_t::replace));
    return std::nullopt;
}

} // namespace kv::app
