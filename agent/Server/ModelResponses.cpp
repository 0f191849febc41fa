/*
 * Gets the answer text out of a model's raw JSON reply, and converts two Gemini reply shapes to
 * and from structs. extractText picks a route by the model's name: a loose walk along a key path
 * for Claude, GPT-like and Vertex Gemini replies, or one of the strict decoders for the other
 * Gemini models. The decoders let their readers gather problems in one error string and look at it
 * once, at the end. A route that finds nothing falls through to a final log entry and an empty
 * optional.
 */
#include "agent/Server/ModelResponses.h"

#include "agent/Server/ServerLog.h"
#include "llm/decode/ReplyJson.h"
#include "llm/decode/StrictReader.h"

#include <array>
#include <initializer_list>

namespace kv::agent {

using llm::decode::StrictReader;
namespace {

using json = nlohmann::json;

// A name's position is its enumerator's value, for reading and writing alike. Reordering,
// inserting or removing an entry without the same change in HarmCategory silently maps names to
// the wrong category.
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
// Positional like the table above: "LOW" is index 2 and so becomes the enumerator with value 2.
constexpr std::array<std::string_view, 5> probabilityNames = {"HARM_PROBABILITY_UNSPECIFIED", "NEGLIGIBLE",
                                                              "LOW", "MEDIUM", "HIGH"};

// Exact, case-sensitive search; the index of the match is cast to the enum, so E must number its
// values from 0 without gaps. Unknown text gives nullopt, not the UNSPECIFIED entry.
template <class E, std::size_t N>
std::optional<E> fromNames(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

void log(const std::string& line) {
    serverLog(ServerLogKind::debugLog, line);
}

// Shared by both decoders. It returns nothing: what goes wrong in a reader shows up in the error
// string of the decode call that created it. Parts are appended in reply order, which matters
// because only the first is used as the answer.
void readContent(StrictReader& r, GeminiContent& content) {
    r.objects("parts", [&](StrictReader& p) {
        GeminiContent::Part part;
        p.text("text", part.text);
        content.parts.push_back(std::move(part));
    });
    r.text("role", content.role);
}

// Expects the reader of the whole reply, since it steps into "usageMetadata" itself.
void readUsage(StrictReader& r, GeminiUsageMetadata& usage) {
    r.object("usageMetadata", [&](StrictReader& u) {
        u.integer("promptTokenCount", usage.promptTokenCount);
        u.integer("candidatesTokenCount", usage.candidatesTokenCount);
        u.integer("totalTokenCount", usage.totalTokenCount);
    });
}

// ordered_json writes keys in the order they are assigned here, whereas plain json would sort
// them.
nlohmann::ordered_json encodeContent(const GeminiContent& content) {
    // Starting as an array makes content without parts encode as [] and not as null.
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (const auto& part : content.parts)
        parts.push_back({{"text", part.text}});
    nlohmann::ordered_json out;
    out["parts"] = std::move(parts);
    out["role"] = content.role;
    return out;
}

nlohmann::ordered_json encodeUsage(const GeminiUsageMetadata& usage) {
    nlohmann::ordered_json out;
    out["promptTokenCount"] = usage.promptTokenCount;
    out["candidatesTokenCount"] = usage.candidatesTokenCount;
    out["totalTokenCount"] = usage.totalTokenCount;
    return out;
}

// Follows keys from the object; wherever a list is met its first element is taken. The end must be text.
std::optional<std::string> textAtPath(const json& root, std::initializer_list<const char*> keys) {
    // Moves through the tree without copying; it points into root, which has to stay alive during
    // the walk.
    const json* current = &root;
    // For {"content":[{"type":"text","text":"Hi"}]} and the keys content, text: the first key
    // finds a list, its first element becomes current, and the second key ends at "Hi".
    for (const char* key : keys) {
        // Also catches a list directly inside a list, as only one level is unwrapped per key, and
        // a plain string met while keys remain.
        if (!current->is_object())
            return std::nullopt;
        auto it = current->find(key);
        if (it == current->end())
            return std::nullopt;
        current = &*it;
        if (current->is_array()) {
            // front() on an empty array is undefined, so this check has to come first.
            if (current->empty())
                return std::nullopt;
            current = &current->front();
        }
    }
    return StrictReader::textOf(*current);
}

// Case-sensitive substring test, so one name can match several words: "vertex-gemini-2.0-flash"
// mentions both "vertex" and "gemini".
bool mentions(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A template because the two response types have separate Candidate types with the same content
// layout. No candidate or no part yields an empty string, which extractText passes on as a found
// text, not as a failure.
template <class Response> std::string firstPartText(const Response& response) {
    if (response.candidates.empty() || response.candidates.front().content.parts.empty())
        return {};
    return response.candidates.front().content.parts.front().text;
}

} // namespace

// at() throws std::out_of_range for a value beyond the table, such as one cast from a bad integer.
std::string toString(HarmCategory category) {
    return std::string(categoryNames.at(static_cast<std::size_t>(category)));
}
std::optional<HarmCategory> harmCategoryFromString(std::string_view text) {
    return fromNames<HarmCategory>(categoryNames, text);
}
std::string toString(HarmProbability probability) {
    return std::string(probabilityNames.at(static_cast<std::size_t>(probability)));
}
std::optional<HarmProbability> harmProbabilityFromString(std::string_view text) {
    return fromNames<HarmProbability>(probabilityNames, text);
}

// Reads everything first and checks for errors once; on an error the partly filled response is
// dropped and only the message is returned.
std::expected<GeminiResponse, std::string> GeminiResponse::decode(const json& value) {
    std::string error;
    GeminiResponse response;
    StrictReader r(value, "", error);
    r.objects("candidates", [&](StrictReader& c) {
        Candidate candidate;
        c.object("content", [&](StrictReader& content) { readContent(content, candidate.content); });
        c.text("finishReason", candidate.finishReason);
        // May be absent, in which case it stays empty and encode leaves the key out.
        c.optionalNumber("avgLogprobs", candidate.avgLogprobs);
        response.candidates.push_back(std::move(candidate));
    });
    readUsage(r, response.usageMetadata);
    r.text("modelVersion", response.modelVersion);
    if (!error.empty())
        return std::unexpected(error);
    return response;
}

nlohmann::ordered_json GeminiResponse::encode() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& candidate : candidates) {
        nlohmann::ordered_json c;
        c["content"] = encodeContent(candidate.content);
        c["finishReason"] = candidate.finishReason;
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

// Differs from GeminiResponse in its candidates: they carry an index and safety ratings, and no
// avgLogprobs.
std::expected<GeminiExperimentalResponse, std::string> GeminiExperimentalResponse::decode(const json& value) {
    std::string error;
    GeminiExperimentalResponse response;
    StrictReader r(value, "", error);
    r.objects("candidates", [&](StrictReader& c) {
        Candidate candidate;
        c.object("content", [&](StrictReader& content) { readContent(content, candidate.content); });
        c.text("finishReason", candidate.finishReason);
        c.integer("index", candidate.index);
        c.objects("safetyRatings", [&](StrictReader& s) {
            SafetyRating rating;
            // The converter passed in turns the name into the enum and gives nullopt for a name
            // not in the table.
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

nlohmann::ordered_json GeminiExperimentalResponse::encode() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& candidate : candidates) {
        // A fresh array per candidate, so one without ratings encodes as [].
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

// Matches on the model name in a fixed order, and a name may pass several tests. A Claude or
// GPT-like path that leads nowhere does not return; control goes on to the later tests and finally
// to the log.
std::optional<std::string> ModelResponses::extractText(std::string_view body, const std::string& model,
                                                       std::size_t maxDepth) {
    const auto parsed = llm::decode::parseReply(body, maxDepth);
    // Valid JSON that is not an object, such as a bare list, is turned away here as well, so the
    // code below can rely on an object.
    if (!parsed || !parsed->is_object()) {
        log("Failed to serialize data to JSON.");
        return std::nullopt;
    }
    const json& object = *parsed;
    if (mentions(model, "claude") && !object.empty())
        if (auto text = textAtPath(object, {"content", "text"}))
            return text;
    // The path takes the first choice only: choices, its first element, message, content. Content
    // given as a list of parts ends on an object, not on text, and so yields nothing.
    if ((mentions(model, "gpt") || mentions(model, "parasail") || mentions(model, "deepseek")) &&
        !object.empty())
        if (auto text = textAtPath(object, {"choices", "message", "content"}))
            return text;
    // The exact name has to be tested before the general "gemini" branch, which it would match too
    // and where the other decoder would read it.
    if (model == "gemini-exp-1206") {
        auto decoded = GeminiExperimentalResponse::decode(object);
        if (decoded)
            return firstPartText(*decoded);
        log("Failed to decode JSON from Gemini experimental response. Error: " + decoded.error());
    } else if (mentions(model, "gemini") && !mentions(model, "vertex")) {
        auto decoded = GeminiResponse::decode(object);
        if (decoded)
            return firstPartText(*decoded);
        log("Failed to decode JSON from Gemini response. Error: " + decoded.error());
    } else if (mentions(model, "gemini") && mentions(model, "vertex") && !object.empty()) {
        // No strict decoding for Vertex: only this path has to exist, and other fields may be
        // missing or odd.
        if (auto text = textAtPath(object, {"candidates", "content", "parts", "text"}))
            return text;
    }
    // The replace handler matters: dump's default throws on invalid UTF-8, and a bad byte in a
    // reply would then turn this log line into an exception.
    log("Failed to extract text from json output:\n" +
        object.dump(2, ' ', false, json::error_handler_t::replace));
    return std::nullopt;
}

} // namespace kv::agent
