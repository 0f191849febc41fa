/*
 * Looks up a request's headers and query values and turns its body into JSON. json() checks the
 * body's size first, then takes memory for the parser's copy, then parses while the parser's
 * spending is charged to the same share. jsonObject() builds on json() and adds a check of the
 * top-level type.
 */
#include "backend/core/Request.h"

#include "llm/decode/ReplyJson.h"

#include <cctype>

namespace kv::backend {

std::optional<std::string> Request::header(std::string_view name) const {
    std::string key(name);
    // The map's keys are lower-cased, so the wanted name must be too: "Retry-After" is looked up
    // as "retry-after". The cast matters because tolower is undefined for negative char values.
    for (auto& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    auto found = headers.find(key);
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

// Names are compared with case. A parameter that is present but empty gives an empty string, not
// nullopt.
std::optional<std::string> Request::queryValue(std::string_view name) const {
    auto found = query.find(std::string(name));
    if (found == query.end())
        return std::nullopt;
    return found->second;
}

std::expected<nlohmann::json, std::string> Request::json() const {
    if (body.empty())
        return std::unexpected(std::string("the request has no body"));
    if (body.size() > maxRequestBodyBytes)
        return std::unexpected(std::string("the request body is too large"));
    llm::decode::ParseLimits limits;
    // The parser keeps the text of the token it reads, up to the whole body for a body that is one
    // string, beside the value it builds.
    if (memory && !memory->grow(body.size())) {
        // Only a refusal that could succeed later counts as "busy"; a size beyond the capacity
        // would fail on a retry as well.
        refusedForMemory = !memory->exceedsCapacity(body.size());
        return std::unexpected(std::string("the request body is not usable JSON: it needs more memory than "
                                           "the server may use for it"));
    }
    if (memory)
        limits.spend = [this](std::size_t bytes) {
            if (memory->grow(bytes))
                return true;
            refusedForMemory = !memory->exceedsCapacity(bytes);
            return false;
        };
    auto parsed = llm::decode::parseReply(body, limits);
    if (!parsed)
        return std::unexpected("the request body is not usable JSON: " + parsed.error());
    return std::move(*parsed);
}

// A parse error passes through with its own message; only a body that parsed, such as "[1]", gets
// the message about the type.
std::expected<nlohmann::json, std::string> Request::jsonObject() const {
    auto parsed = json();
    if (parsed && !parsed->is_object())
        return std::unexpected(std::string("the request body is not a JSON object"));
    return parsed;
}

} // namespace kv::backend
