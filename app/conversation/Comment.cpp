/*
 * Turns comments, with their expected values, query results and tags, into ordered JSON and back,
 * and gives comments equality and hashing. Encoding goes through the toJson overloads, which leave
 * absent optionals out and write nested objects through the smaller overloads. Decoding starts in
 * the decode functions, which run a reader inside decodeWith; the readers fetch keys through
 * member, required and optionalOf and check each value with an as... helper. The first value that
 * doesn't fit throws, and decodeWith turns that into the error text of the result, so no
 * half-filled object is returned. A key or a date form changed on one side has to change on the
 * other too.
 */
#include "app/conversation/Comment.h"

#include "app/services/DebugOutputItem.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace kv::app {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Any tag other than verified is written as "writtenByKevolta", so a new enumerator needs its own
// case here as well as in actionTagFromString.
std::string_view toString(ActionTag tag) {
    return tag == ActionTag::verified ? "verified" : "writtenByKevolta";
}

// The match is exact and case-sensitive: "Verified" gives nullopt, which readTags turns into a
// decoding failure.
std::optional<ActionTag> actionTagFromString(std::string_view text) {
    if (text == "verified")
        return ActionTag::verified;
    if (text == "writtenByKevolta")
        return ActionTag::writtenByKevolta;
    return std::nullopt;
}

// Only the id is filled in here; every other field keeps its default until the caller sets it.
Comment Comment::make() {
    Comment comment;
    comment.id = newDebugOutputItemID();
    return comment;
}

// Two comments are equal when these six fields match; a difference in code, tags, version or dates
// alone leaves them equal. The hash at the end of the file may draw only on fields compared here,
// or equal comments could land in different buckets.
bool operator==(const Comment& a, const Comment& b) {
    return a.id == b.id && a.message == b.message && a.likes == b.likes && a.readStatus == b.readStatus &&
           a.title == b.title && a.selectedText == b.selectedText;
}

namespace {

// ---- encoding

template <class T> void putOptional(OrderedJson& out, const char* key, const std::optional<T>& value) {
    // An absent value writes no key at all rather than null; the readers take both forms as
    // nullopt.
    if (value)
        out[key] = *value;
}

OrderedJson stringMap(const std::map<std::string, std::string>& map) {
    // Starting from an explicit object makes an empty map come out as {}; a default-constructed
    // value would be null, which decodes as absent instead of as an empty map.
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, value] : map)
        out[key] = value;
    return out;
}

// Writes UTC to the whole second, so the start of 1970 becomes "1970-01-01T00:00:00Z". The format
// has no place for a fraction, so one is lost on the way out. asDate parses this same pattern.
std::string isoDate(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The coding decides the JSON type as well as the text: a string for iso8601, otherwise a
// floating-point count of seconds that keeps fractions, such as 1.5.
OrderedJson encodeDate(std::chrono::system_clock::time_point date, DateCoding coding) {
    if (coding == DateCoding::iso8601)
        return isoDate(date);
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// ---- decoding: a failure throws inside this file only and becomes the decoder's error text

struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Puts the key in quotes before the reason, for example "likes": missing. Being noreturn, it lets
// asInteger end in a call to it without a return value.
[[noreturn]] void fail(std::string_view key, std::string_view what) {
    throw DecodeFailure("\"" + std::string(key) + "\": " + std::string(what));
}

// Treats an explicit null like a missing key. The pointer refers into the given object, so it is
// valid only while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json& required(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value)
        fail(key, "missing");
    return *value;
}

// There is no conversion between types: a number where text is expected is a failure, not its
// decimal form.
std::string asString(const Json& value, const char* key) {
    if (!value.is_string())
        fail(key, "expected a string");
    return value.get<std::string>();
}

bool asBool(const Json& value, const char* key) {
    if (!value.is_boolean())
        fail(key, "expected a boolean");
    return value.get<bool>();
}

// Accepts any JSON number that is a whole value within the signed 64-bit range, however it was
// written: 3 and 3.0 both give 3, while 3.5 fails.
std::int64_t asInteger(const Json& value, const char* key) {
    // The library counts unsigned values as integers too, so they are excluded here and get their
    // own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // A value above the signed maximum, such as 9223372036854775808, skips this return, isn't
        // a float either, and so reaches the failure at the end.
        if (number <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::int64_t(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound lies just under 2^63 (about 9.223e18), since converting a double beyond the
        // target's range is undefined behaviour. The finite test keeps infinities and NaN out.
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.2e18)
            return std::int64_t(number);
    }
    fail(key, "expected an integer");
}

// One element that isn't a string fails the whole list, and the error names the list's key, not
// the element's position. An empty list is accepted.
std::vector<std::string> asStrings(const Json& value, const char* key) {
    if (!value.is_array())
        fail(key, "expected a list");
    std::vector<std::string> out;
    for (const auto& element : value)
        out.push_back(asString(element, key));
    return out;
}

// As with asStrings, an error carries the key of the whole map, not the name of the entry that
// failed.
std::map<std::string, std::string> asStringMap(const Json& value, const char* key) {
    if (!value.is_object())
        fail(key, "expected an object");
    std::map<std::string, std::string> out;
    for (const auto& [name, element] : value.items())
        out[name] = asString(element, key);
    return out;
}

// Only an absent or null key gives nullopt. A value that is present but of the wrong type still
// throws from read, so a malformed optional field fails the decoding instead of vanishing.
template <class T, class Read> std::optional<T> optionalOf(const Json& object, const char* key, Read read) {
    if (const Json* value = member(object, key))
        return read(*value, key);
    return std::nullopt;
}

// The inverse of encodeDate, and it needs the same coding: ISO text read as secondsSince1970
// fails, and so does a number read as iso8601.
std::chrono::system_clock::time_point asDate(const Json& value, const char* key, DateCoding coding) {
    if (coding == DateCoding::secondsSince1970) {
        if (!value.is_number())
            fail(key, "expected a number of seconds");
        // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
        constexpr double limitSeconds = 9.0e9;
        // Written as a negated "less than" so that NaN, for which every comparison is false, is
        // rejected too. The check must come before the cast below, which would overflow the
        // clock's count for larger values.
        if (const double seconds = value.get<double>(); !(std::abs(seconds) < limitSeconds))
            fail(key, "date out of range");
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(value.get<double>())));
    }
    const std::string text = asString(value, key);
    std::tm utc{};
    // strptime returns null on a mismatch and otherwise the first unread character, so the second
    // test refuses trailing text. "2024-01-02T03:04:05Z" passes; "2024-01-02T03:04:05.5Z" doesn't,
    // because Z must follow the seconds directly.
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (!end || *end != '\0')
        fail(key, "expected an ISO 8601 date");
    // timegm reads the fields as UTC; mktime would shift the date by the machine's time zone.
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

void requireObject(const Json& json) {
    if (!json.is_object())
        throw DecodeFailure("expected an object");
}

// Only agents must be present; it may be an empty list.
ExpectedValues readExpectedValues(const Json& json) {
    requireObject(json);
    ExpectedValues values;
    values.agents = asStrings(required(json, "agents"), "agents");
    values.actionId = optionalOf<std::string>(json, "actionId", asString);
    values.variables = optionalOf<std::map<std::string, std::string>>(json, "variables", asStringMap);
    return values;
}

// Every field is optional, so {} decodes to an empty result, but a value that isn't an object
// fails.
QueryResult readQueryResult(const Json& json) {
    requireObject(json);
    QueryResult result;
    result.selectedAgents = optionalOf<std::vector<std::string>>(json, "selectedAgents", asStrings);
    result.context = optionalOf<std::vector<std::string>>(json, "context", asStrings);
    result.prompt = optionalOf<std::string>(json, "prompt", asString);
    result.actionId = optionalOf<std::string>(json, "actionId", asString);
    result.actionVariables =
        optionalOf<std::map<std::string, std::string>>(json, "actionVariables", asStringMap);
    return result;
}

// An unknown tag fails the whole comment rather than being skipped, so a tag has to be known to
// actionTagFromString before data carrying it can be read.
std::vector<ActionTag> readTags(const Json& value, const char* key) {
    if (!value.is_array())
        fail(key, "expected a list");
    std::vector<ActionTag> tags;
    for (const auto& element : value) {
        auto tag = actionTagFromString(asString(element, key));
        if (!tag)
            fail(key, "unknown tag " + element.dump());
        tags.push_back(*tag);
    }
    return tags;
}

// Keys read through required must be present and not null; the rest may be missing. Keys not named
// here are ignored, so they are gone if the comment is encoded again. A new field needs a line
// here and one in toJson.
Comment readComment(const Json& json, DateCoding dates) {
    requireObject(json);
    Comment c;
    c.id = asString(required(json, "id"), "id");
    c.app = optionalOf<std::string>(json, "app", asString);
    c.url = optionalOf<std::string>(json, "url", asString);
    c.message = asString(required(json, "message"), "message");
    if (const Json* date = member(json, "date"))
        c.date = asDate(*date, "date", dates);
    c.dateTime = optionalOf<std::string>(json, "dateTime", asString);
    c.userId = optionalOf<std::string>(json, "userId", asString);
    c.userName = optionalOf<std::string>(json, "userName", asString);
    c.selectedText = optionalOf<std::string>(json, "selectedText", asString);
    c.appVersionNumber = optionalOf<std::string>(json, "appVersionNumber", asString);
    c.mentions = optionalOf<std::vector<std::string>>(json, "mentions", asStrings);
    c.parentId = optionalOf<std::string>(json, "parentId", asString);
    c.likes = asStrings(required(json, "likes"), "likes");
    c.readStatus = optionalOf<bool>(json, "readStatus", asBool);
    c.title = asString(required(json, "title"), "title");
    c.code = optionalOf<std::string>(json, "code", asString);
    if (const Json* values = member(json, "expectedValues"))
        c.expectedValues = readExpectedValues(*values);
    c.successCount = optionalOf<std::int64_t>(json, "successCount", asInteger);
    c.failureCount = optionalOf<std::int64_t>(json, "failureCount", asInteger);
    c.totalRuns = optionalOf<std::int64_t>(json, "totalRuns", asInteger);
    c.checkSum = optionalOf<std::string>(json, "checkSum", asString);
    // Read by hand because each entry is itself an object. A null entry isn't treated as absent
    // here: readQueryResult rejects it, and the comment with it.
    if (const Json* history = member(json, "historicalQueryResult")) {
        if (!history->is_object())
            fail("historicalQueryResult", "expected an object");
        std::map<std::string, QueryResult> results;
        for (const auto& [key, value] : history->items())
            results[key] = readQueryResult(value);
        c.historicalQueryResult = std::move(results);
    }
    c.variableDescriptions =
        optionalOf<std::map<std::string, std::string>>(json, "variableDescriptions", asStringMap);
    c.variableValues = optionalOf<std::map<std::string, std::string>>(json, "variableValues", asStringMap);
    c.initialState = optionalOf<std::string>(json, "initialState", asString);
    c.sharedWith = asStrings(required(json, "sharedWith"), "sharedWith");
    c.tags = readTags(required(json, "tags"), "tags");
    c.version = asInteger(required(json, "version"), "version");
    c.spaceId = optionalOf<std::string>(json, "spaceId", asString);
    c.parentActionId = optionalOf<std::int64_t>(json, "parentActionId", asInteger);
    c.parentLastUpdateAtVersion =
        asInteger(required(json, "parentLastUpdateAtVersion"), "parentLastUpdateAtVersion");
    return c;
}

// Catches the readers' own failures and the JSON library's exceptions; anything else, such as
// running out of memory, passes through to the caller.
template <class T, class Read> std::expected<T, std::string> decodeWith(Read read) {
    try {
        return read();
    } catch (const DecodeFailure& failure) {
        return std::unexpected(std::string(failure.what()));
    } catch (const nlohmann::json::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    }
}

} // namespace

OrderedJson toJson(const ExpectedValues& values) {
    // The outer braces hold one pair whose first part is a string, which the library builds as the
    // object {"agents": [...]} and not as an array.
    OrderedJson out = {{"agents", values.agents}};
    putOptional(out, "actionId", values.actionId);
    if (values.variables)
        out["variables"] = stringMap(*values.variables);
    return out;
}

OrderedJson toJson(const QueryResult& result) {
    OrderedJson out = OrderedJson::object();
    putOptional(out, "selectedAgents", result.selectedAgents);
    putOptional(out, "context", result.context);
    putOptional(out, "prompt", result.prompt);
    putOptional(out, "actionId", result.actionId);
    if (result.actionVariables)
        out["actionVariables"] = stringMap(*result.actionVariables);
    return out;
}

// Keys come out in the order they are assigned here, because the ordered JSON type keeps insertion
// order. Keys that readComment requires are written unconditionally, even when their text or list
// is empty.
OrderedJson toJson(const Comment& c, DateCoding dates) {
    OrderedJson out = OrderedJson::object();
    out["id"] = c.id;
    putOptional(out, "app", c.app);
    putOptional(out, "url", c.url);
    out["message"] = c.message;
    if (c.date)
        out["date"] = encodeDate(*c.date, dates);
    putOptional(out, "dateTime", c.dateTime);
    putOptional(out, "userId", c.userId);
    putOptional(out, "userName", c.userName);
    putOptional(out, "selectedText", c.selectedText);
    putOptional(out, "appVersionNumber", c.appVersionNumber);
    putOptional(out, "mentions", c.mentions);
    putOptional(out, "parentId", c.parentId);
    out["likes"] = c.likes;
    putOptional(out, "readStatus", c.readStatus);
    out["title"] = c.title;
    putOptional(out, "code", c.code);
    if (c.expectedValues)
        out["expectedValues"] = toJson(*c.expectedValues);
    putOptional(out, "successCount", c.successCount);
    putOptional(out, "failureCount", c.failureCount);
    putOptional(out, "totalRuns", c.totalRuns);
    putOptional(out, "checkSum", c.checkSum);
    // A present but empty map is written as {}, so it decodes as present again and stays distinct
    // from an absent one.
    if (c.historicalQueryResult) {
        OrderedJson history = OrderedJson::object();
        for (const auto& [key, result] : *c.historicalQueryResult)
            history[key] = toJson(result);
        out["historicalQueryResult"] = std::move(history);
    }
    if (c.variableDescriptions)
        out["variableDescriptions"] = stringMap(*c.variableDescriptions);
    if (c.variableValues)
        out["variableValues"] = stringMap(*c.variableValues);
    putOptional(out, "initialState", c.initialState);
    out["sharedWith"] = c.sharedWith;
    // Created as an array so that a comment without tags writes [], which readTags accepts; null
    // would count as missing.
    OrderedJson tags = OrderedJson::array();
    for (ActionTag tag : c.tags)
        tags.push_back(std::string(toString(tag)));
    out["tags"] = std::move(tags);
    out["version"] = c.version;
    putOptional(out, "spaceId", c.spaceId);
    putOptional(out, "parentActionId", c.parentActionId);
    out["parentLastUpdateAtVersion"] = c.parentLastUpdateAtVersion;
    return out;
}

std::expected<ExpectedValues, std::string> decodeExpectedValues(const Json& json) {
    return decodeWith<ExpectedValues>([&] { return readExpectedValues(json); });
}

std::expected<QueryResult, std::string> decodeQueryResult(const Json& json) {
    return decodeWith<QueryResult>([&] { return readQueryResult(json); });
}

// The date coding has to be the one the JSON was written with; it affects only "date", as dateTime
// is plain text.
std::expected<Comment, std::string> decodeComment(const Json& json, DateCoding dates) {
    return decodeWith<Comment>([&] { return readComment(json, dates); });
}

} // namespace kv::app

// Uses only message and likes, both compared by operator==, so equal comments hash alike. Comments
// that differ only in id or title collide, and equality then tells them apart.
std::size_t std::hash<kv::app::Comment>::operator()(const kv::app::Comment& comment) const noexcept {
    std::size_t seed = std::hash<std::string>{}(comment.message);
    auto mix = [&seed](std::size_t value) {
        // The shifts of the running seed make the result depend on order, so the same likes in
        // another order normally hash differently, in line with the ordered comparison in
        // operator==.
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(comment.likes.size());
    for (const auto& like : comment.likes)
        mix(std::hash<std::string>{}(like));
    return seed;
}

// Hashes the tag's text, so tags that toString maps to the same text would share a hash.
std::size_t std::hash<kv::app::ActionTag>::operator()(kv::app::ActionTag tag) const noexcept {
    return std::hash<std::string_view>{}(kv::app::toString(tag));
}
