/*
 * Turns a scenario's JSON into Route, Reply and Chunk values, checking the fields as it reads
 * them. parseScenario walks the routes; parseRoute reads what a route matches and then either its
 * model options or its replies; parseReply leaves headers, chunks and cuts to their own helpers.
 * The first error ends the parse and travels up through std::expected, so a caller gets a whole
 * scenario or none. Each level passes its position down as `where`, which lets a message name a
 * place such as routes[0].replies[1].chunks[2].
 */
#include "tests/stub_backend/Scenario.h"

#include "platform/core/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>

namespace kv::test::stub {
namespace {

using Json = nlohmann::json;
using Error = std::unexpected<std::string>;

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values,
    // which bytes outside ASCII can be.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Empty when every key of `object` is one of `known`; otherwise names the first stranger.
std::string unknownKey(const Json& object, std::initializer_list<std::string_view> known) {
    // The callers check is_object first; on an array, items() would give the indexes as keys.
    // Objects iterate in sorted order, so the first stranger is the first by name, not by place in
    // the text.
    for (const auto& [key, value] : object.items())
        if (std::ranges::find(known, key) == known.end())
            return key;
    return {};
}

std::expected<int, std::string> nonNegativeInt(const Json& value, const std::string& where) {
    // The upper limit also keeps the get<int> below from narrowing. A number written as 5.0 is
    // refused, since it is stored as a float.
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 3'600'000)
        return Error(where + " must be a non-negative integer");
    return value.get<int>();
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
parseHeaders(const Json& json, const std::string& where) {
    if (!json.is_object())
        return Error(where + ".headers must be an object");
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : json.items()) {
        // Lowered just for the comparison; the reply keeps the name as the scenario spells it.
        const std::string key = lower(name);
        // The reply writer adds these lines itself, so a scripted one would appear twice and could
        // contradict the real framing.
        if (key == "content-length" || key == "transfer-encoding" || key == "connection")
            return Error(where + ".headers." + name + " is set by the stub from the reply's framing");
        if (value.is_string()) {
            headers.emplace_back(name, value.get<std::string>());
            continue;
        }
        if (!value.is_array())
            return Error(where + ".headers." + name + " must be a string or a list of strings");
        // A list repeats the header: {"Set-Cookie": ["a=1", "b=2"]} becomes two header lines in
        // that order. An empty list adds none.
        for (const Json& item : value) {
            if (!item.is_string())
                return Error(where + ".headers." + name + " must be a string or a list of strings");
            headers.emplace_back(name, item.get<std::string>());
        }
    }
    return headers;
}

// The bytes of `key` (UTF-8 text) or of `key`_base64 (any bytes, e.g. half a character); exactly one.
std::expected<std::string, std::string> text(const Json& json, const std::string& key,
                                             const std::string& where) {
    const std::string encodedKey = key + "_base64";
    // The two sides are equal both when the two keys are present and when neither is, so one test
    // refuses both cases.
    if (json.contains(key) == json.contains(encodedKey))
        return Error(where + " needs exactly one of " + key + " and " + encodedKey);
    if (json.contains(key)) {
        if (!json[key].is_string())
            return Error(where + "." + key + " must be a string");
        return json[key].get<std::string>();
    }
    // A value that is not a string becomes nullopt, so it shares the error below with text that
    // does not decode.
    const auto bytes = json[encodedKey].is_string()
                           ? platform::base64Decode(json[encodedKey].get<std::string>())
                           : std::nullopt;
    if (!bytes)
        return Error(where + "." + encodedKey + " must be base64 text");
    return std::string(bytes->begin(), bytes->end());
}

std::expected<std::vector<Chunk>, std::string> parseChunks(const Json& json, const std::string& where) {
    if (!json.is_array())
        return Error(where + ".chunks must be a list");
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const Json& item = json[i];
        const std::string at = where + ".chunks[" + std::to_string(i) + "]";
        if (!item.is_object())
            return Error(at + " must be an object");
        // Runs before any field is read, so a misspelt optional key is reported instead of leaving
        // its default in place.
        if (auto key = unknownKey(item, {"data", "data_base64", "delay_ms", "repeat", "hold"}); !key.empty())
            return Error(at + " has an unknown key \"" + key + "\"");
        auto data = text(item, "data", at);
        if (!data)
            return Error(data.error());
        // Fills in the first member; delay, repeat and hold keep their defaults unless set below.
        Chunk chunk{std::move(*data)};
        if (item.contains("delay_ms")) {
            auto delay = nonNegativeInt(item["delay_ms"], at + ".delay_ms");
            if (!delay)
                return Error(delay.error());
            chunk.delayMs = *delay;
        }
        if (item.contains("repeat")) {
            // Comparing a JSON number with a string is simply false, so a count falls through to
            // the number branch.
            if (item["repeat"] == "forever") {
                chunk.repeat = repeatForever;
            } else {
                auto count = nonNegativeInt(item["repeat"], at + ".repeat");
                // 0 has to be refused because it is the value of repeatForever: "repeat": 0 would
                // otherwise send the piece without end.
                if (!count || *count == 0)
                    return Error(at + ".repeat must be a positive integer or \"forever\"");
                chunk.repeat = std::size_t(*count);
            }
        }
        if (item.contains("hold")) {
            // An empty name is how Chunk says that there is no hold, so accepting one would
            // silently drop the wait.
            if (!item["hold"].is_string() || item["hold"].get<std::string>().empty())
                return Error(at + ".hold must be a non-empty string");
            chunk.hold = item["hold"].get<std::string>();
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// `name` must be given in lower case, as only the reply's own header names are lowered.
bool hasHeader(const Reply& reply, std::string_view name) {
    return std::ranges::any_of(reply.headers,
                               [&](const auto& header) { return lower(header.first) == name; });
}

// Needs the reply's body or chunks filled in already, because the cut is checked against their
// length. Without either drop key the reply keeps Drop::None.
std::expected<void, std::string> parseDrop(const Json& json, Reply& reply, const std::string& where) {
    if (json.contains("drop")) {
        if (json["drop"] != "before_headers")
            return Error(where + ".drop must be \"before_headers\"");
        // The two cuts exclude each other: the first sends no bytes at all, the second sends the
        // head and part of the body.
        if (json.contains("drop_after_bytes"))
            return Error(where + " has both drop and drop_after_bytes");
        reply.drop = Drop::BeforeHeaders;
    }
    if (json.contains("drop_after_bytes")) {
        auto bytes = nonNegativeInt(json["drop_after_bytes"], where + ".drop_after_bytes");
        if (!bytes)
            return Error(bytes.error());
        std::size_t total = reply.body.size();
        if (reply.chunks) {
            total = 0;
            for (const Chunk& chunk : *reply.chunks) {
                // Such a piece has no length to compare with, and its repeat of 0 would count it
                // as no bytes in the sum below.
                if (chunk.repeat == repeatForever)
                    return Error(where + " repeats a piece forever and cannot have drop_after_bytes");
                total += chunk.data.size() * chunk.repeat;
            }
        }
        // A chunked reply cut after all its data still lacks the last chunk; a plain one would be whole.
        const bool cut = reply.chunks ? std::size_t(*bytes) <= total : std::size_t(*bytes) < total;
        if (!cut)
            return Error(where + ".drop_after_bytes must be less than the body's length");
        reply.drop = Drop::AfterBytes;
        reply.dropAfterBytes = std::size_t(*bytes);
    }
    return {};
}

std::expected<Reply, std::string> parseReply(const Json& json, const std::string& where) {
    if (!json.is_object())
        return Error(where + " must be an object");
    if (auto key = unknownKey(json, {"status", "headers", "body", "body_base64", "json", "chunks", "delay_ms",
                                     "drop", "drop_after_bytes", "hold"});
        !key.empty())
        return Error(where + " has an unknown key \"" + key + "\"");
    // Having none of them is allowed and gives an empty body. Since at most one is present, the
    // blocks below cannot overwrite each other's result.
    const int bodies = int(json.contains("body")) + int(json.contains("body_base64")) +
                       int(json.contains("json")) + int(json.contains("chunks"));
    if (bodies > 1)
        return Error(where + " may have only one of body, body_base64, json and chunks");

    Reply reply;
    if (json.contains("status")) {
        const Json& status = json["status"];
        if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 599)
            return Error(where + ".status must be an integer from 100 to 599");
        reply.status = status.get<int>();
    }
    if (json.contains("headers")) {
        auto headers = parseHeaders(json["headers"], where);
        if (!headers)
            return Error(headers.error());
        reply.headers = std::move(*headers);
    }
    // Checked ahead of text(), which would refuse it too, to give a message that points to the
    // json key.
    if (json.contains("body") && !json["body"].is_string())
        return Error(where + ".body must be a string (use json for an object)");
    if (json.contains("body") || json.contains("body_base64")) {
        auto body = text(json, "body", where);
        if (!body)
            return Error(body.error());
        reply.body = std::move(*body);
    }
    // Serialised anew, not copied from the scenario's text: {"b": 1, "a": 2} is sent as
    // {"a":2,"b":1}, without spaces and with sorted keys.
    if (json.contains("json"))
        reply.body = json["json"].dump();
    if (json.contains("chunks")) {
        auto chunks = parseChunks(json["chunks"], where);
        if (!chunks)
            return Error(chunks.error());
        // An empty list still sets chunks, so the reply is sent chunked with nothing but the
        // closing chunk.
        reply.chunks = std::move(*chunks);
    }
    if (json.contains("delay_ms")) {
        auto delay = nonNegativeInt(json["delay_ms"], where + ".delay_ms");
        if (!delay)
            return Error(delay.error());
        reply.delayMs = *delay;
    }
    if (json.contains("hold")) {
        if (!json["hold"].is_string() || json["hold"].get<std::string>().empty())
            return Error(where + ".hold must be a non-empty string");
        reply.hold = json["hold"].get<std::string>();
    }
    // Has to come after the body and chunks are stored, since it measures them.
    if (auto dropped = parseDrop(json, reply, where); !dropped)
        return Error(dropped.error());
    // Added only when the scenario names no type in any letter case. Chunked replies get
    // text/plain too, so a scenario that streams another type must set the header itself.
    if (!hasHeader(reply, "content-type"))
        reply.headers.emplace_back("Content-Type",
                                   json.contains("json") ? "application/json" : "text/plain; charset=utf-8");
    return reply;
}

std::expected<void, std::string> parsePath(const Json& json, Route& route, const std::string& where) {
    const bool exact = json.contains("path");
    // Equal when both keys or neither is present; past this point `exact` alone tells which one to
    // read.
    if (exact == json.contains("path_prefix"))
        return Error(where + " needs exactly one of path and path_prefix");
    const Json& path = exact ? json["path"] : json["path_prefix"];
    if (!path.is_string() || !path.get<std::string>().starts_with('/'))
        return Error(where + (exact ? ".path" : ".path_prefix") + " must be a string starting with /");
    route.path = path.get<std::string>();
    route.prefix = !exact;
    if (route.path.starts_with("/__stub/"))
        return Error(where + " may not script the stub's own /__stub/ endpoints");
    return {};
}

// A route whose replies the stub's model computes: {"answer": "model", "fast_agent": "hands_over"}.
std::expected<ModelOptions, std::string> parseModel(const Json& json, const std::string& where) {
    // The caller has checked that "answer" exists. That matters because operator[] on a const
    // object does not add a missing key and must not be used for one.
    if (json["answer"] != "model")
        return Error(where + ".answer must be \"model\"");
    if (json.contains("replies"))
        return Error(where + " has both answer and replies");
    ModelOptions options;
    if (json.contains("fast_agent")) {
        // "competent" is accepted but stores nothing, which leaves the default of ModelOptions in
        // place.
        if (json["fast_agent"] == "hands_over")
            options.fastAgent = FastAgent::handsOver;
        else if (json["fast_agent"] != "competent")
            return Error(where + ".fast_agent must be \"competent\" or \"hands_over\"");
    }
    return options;
}

std::expected<Route, std::string> parseRoute(const Json& json, const std::string& where) {
    if (!json.is_object())
        return Error(where + " must be an object");
    if (auto key = unknownKey(
            json, {"method", "path", "path_prefix", "body_contains", "replies", "answer", "fast_agent"});
        !key.empty())
        return Error(where + " has an unknown key \"" + key + "\"");
    Route route;
    if (json.contains("method")) {
        if (!json["method"].is_string())
            return Error(where + ".method must be a string");
        route.method = json["method"].get<std::string>();
    }
    // Each helper's error already carries its full position, so it is passed on unchanged.
    if (auto path = parsePath(json, route, where); !path)
        return Error(path.error());
    if (json.contains("body_contains")) {
        if (!json["body_contains"].is_string())
            return Error(where + ".body_contains must be a string");
        route.bodyContains = json["body_contains"].get<std::string>();
    }
    // A model route returns here with `replies` empty; parseModel has refused a route that has
    // both.
    if (json.contains("answer")) {
        auto model = parseModel(json, where);
        if (!model)
            return Error(model.error());
        route.model = *model;
        return route;
    }
    // Reached just for routes without "answer", where the key would have no effect; refusing it
    // exposes the mistake.
    if (json.contains("fast_agent"))
        return Error(where + ".fast_agent needs \"answer\": \"model\"");
    // The last reply repeats once the queue is used up, so an empty list would leave nothing to
    // answer with.
    if (!json.contains("replies") || !json["replies"].is_array() || json["replies"].empty())
        return Error(where + ".replies must be a non-empty list");
    for (std::size_t i = 0; i < json["replies"].size(); ++i) {
        auto reply = parseReply(json["replies"][i], where + ".replies[" + std::to_string(i) + "]");
        if (!reply)
            return Error(reply.error());
        route.replies.push_back(std::move(*reply));
    }
    return route;
}

} // namespace

Reply errorReply(int status, const std::string& message) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", "application/json");
    // Built as JSON rather than by joining strings, so quotes and backslashes in the message are
    // escaped.
    reply.body = Json{{"error", {{"message", message}, {"type", "stub_error"}}}}.dump();
    return reply;
}

std::expected<Scenario, std::string> parseScenario(const nlohmann::json& json) {
    // A pointer, so that both accepted forms can share the loop below without copying the array.
    const Json* routes = &json;
    if (json.is_object()) {
        if (auto key = unknownKey(json, {"routes"}); !key.empty())
            return Error("scenario has an unknown key \"" + key + "\"");
        if (!json.contains("routes"))
            return Error("scenario needs a routes list");
        routes = &json["routes"];
    }
    if (!routes->is_array())
        return Error("routes must be a list");
    Scenario scenario;
    for (std::size_t i = 0; i < routes->size(); ++i) {
        auto route = parseRoute((*routes)[i], "routes[" + std::to_string(i) + "]");
        if (!route)
            return Error(route.error());
        // The order is kept because it decides the match: a broad prefix placed first hides the
        // routes after it.
        scenario.routes.push_back(std::move(*route));
    }
    return scenario;
}

} // namespace kv::test::stub
