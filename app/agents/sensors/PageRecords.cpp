/*
 * Turns pages, screenshots and page snapshots into JSON and reads them back. The readers go
 * through shared helpers that return either the value or an error naming the member, and a reader
 * stops at the first error it reports, so a caller gets a complete record or none. Dates and
 * binary data travel as text, and the key names must stay the same in the writer and the reader of
 * a record. Members a reader does not ask for are ignored.
 */
#include "app/agents/sensors/PageRecords.h"

#include "platform/core/Base64.h"

namespace kv::app {

namespace {

// Built on first use and shared by writing and parsing, so both directions follow one pattern.
// Three fraction digits mean that times are written to the millisecond.
DateFormatter& isoFormatter() {
    static DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", "en_US_POSIX", "UTC");
    return formatter;
}

std::string dateText(Date date) {
    return isoFormatter().format(date);
}

// Reads the member as T; the error names the member.
template <class T>
std::expected<T, RecordDecodingError> member(const nlohmann::json& json, const char* name) {
    // On a value that is not an object, find also gives end(), so that case is reported as a
    // missing member.
    const auto found = json.find(name);
    if (found == json.end())
        return std::unexpected(RecordDecodingError{std::string("missing \"") + name + "\""});
    // Checked up front only to give text members a clearer message; get<T>() would otherwise throw
    // and end in the general "wrong type" error.
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string())
            return std::unexpected(RecordDecodingError{std::string("\"") + name + "\" is not text"});
    }
    // get<T>() throws when the value does not fit T, for example ["a", 1] read as a list of
    // strings. The catch turns that into an error value, so callers need no exception handling.
    try {
        return found->get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(RecordDecodingError{std::string("\"") + name + "\" has the wrong type"});
    }
}

std::expected<Date, RecordDecodingError> dateMember(const nlohmann::json& json, const char* name) {
    auto text = member<std::string>(json, name);
    if (!text)
        return std::unexpected(text.error());
    auto date = isoFormatter().parse(*text);
    if (!date)
        return std::unexpected(RecordDecodingError{std::string("\"") + name + "\" is not a date"});
    return *date;
}

std::expected<std::vector<std::uint8_t>, RecordDecodingError> dataMember(const nlohmann::json& json,
                                                                         const char* name) {
    auto text = member<std::string>(json, name);
    if (!text)
        return std::unexpected(text.error());
    auto bytes = platform::base64Decode(*text);
    if (!bytes)
        return std::unexpected(RecordDecodingError{std::string("\"") + name + "\" is not base-64"});
    return std::move(*bytes);
}

} // namespace

nlohmann::ordered_json toJson(const Screenshot& screenshot) {
    return {{"imageData", platform::base64Encode(screenshot.imageData)},
            {"timestamp", dateText(screenshot.timestamp)},
            {"description", screenshot.description}};
}

nlohmann::ordered_json toJson(const Page& page) {
    // Starts as an explicit array so that a page without screenshots is written as [] and not
    // null, which pageFromJson would reject.
    nlohmann::ordered_json screenshots = nlohmann::ordered_json::array();
    for (const auto& screenshot : page.screenshots)
        screenshots.push_back(toJson(screenshot));
    return {{"id", page.id},
            {"url", page.url},
            {"title", page.title},
            {"staticText", page.staticText},
            {"visitTimestamp", dateText(page.visitTimestamp)},
            {"textBlocks", page.textBlocks},
            {"screenshots", std::move(screenshots)}};
}

nlohmann::ordered_json toJson(const SimplePageSnapshot& snapshot) {
    nlohmann::ordered_json json{{"action", snapshot.action}};
    if (snapshot.imageData)
        json["imageData"] = platform::base64Encode(*snapshot.imageData);
    return json;
}

std::expected<Screenshot, RecordDecodingError> screenshotFromJson(const nlohmann::json& json) {
    if (!json.is_object())
        return std::unexpected(RecordDecodingError{"a screenshot is not an object"});
    // All three members are read before any result is checked, so the order of the checks decides
    // the error: with both imageData and description missing, only imageData is named.
    auto data = dataMember(json, "imageData");
    auto timestamp = dateMember(json, "timestamp");
    auto description = member<std::string>(json, "description");
    if (!data)
        return std::unexpected(data.error());
    if (!timestamp)
        return std::unexpected(timestamp.error());
    if (!description)
        return std::unexpected(description.error());
    return Screenshot{std::move(*data), *timestamp, std::move(*description)};
}

std::expected<Page, RecordDecodingError> pageFromJson(const nlohmann::json& json) {
    if (!json.is_object())
        return std::unexpected(RecordDecodingError{"a page is not an object"});
    Page page;
    // The pairs hold pointers into page, so assigning through field fills the record itself
    // although each pair is copied out of the list.
    for (auto [name, field] : {std::pair{"id", &page.id}, std::pair{"url", &page.url},
                               std::pair{"title", &page.title}, std::pair{"staticText", &page.staticText}}) {
        auto text = member<std::string>(json, name);
        if (!text)
            return std::unexpected(text.error());
        *field = std::move(*text);
    }
    auto visited = dateMember(json, "visitTimestamp");
    if (!visited)
        return std::unexpected(visited.error());
    page.visitTimestamp = *visited;
    auto blocks = member<std::vector<std::string>>(json, "textBlocks");
    if (!blocks)
        return std::unexpected(blocks.error());
    page.textBlocks = std::move(*blocks);
    // Looked up directly because each entry needs its own conversion; a missing member and one of
    // another type share one error.
    const auto screenshots = json.find("screenshots");
    if (screenshots == json.end() || !screenshots->is_array())
        return std::unexpected(RecordDecodingError{"\"screenshots\" is not a list"});
    // One unreadable screenshot rejects the whole page.
    for (const auto& entry : *screenshots) {
        auto screenshot = screenshotFromJson(entry);
        if (!screenshot)
            return std::unexpected(screenshot.error());
        page.screenshots.push_back(std::move(*screenshot));
    }
    return page;
}

std::expected<SimplePageSnapshot, RecordDecodingError>
simplePageSnapshotFromJson(const nlohmann::json& json) {
    if (!json.is_object())
        return std::unexpected(RecordDecodingError{"a snapshot is not an object"});
    auto action = member<std::string>(json, "action");
    if (!action)
        return std::unexpected(action.error());
    SimplePageSnapshot snapshot{std::move(*action), std::nullopt};
    // A null picture counts as absent. contains must come first, because operator[] on a const
    // object requires the key to exist.
    if (json.contains("imageData") && !json["imageData"].is_null()) {
        auto data = dataMember(json, "imageData");
        if (!data)
            return std::unexpected(data.error());
        snapshot.imageData = std::move(*data);
    }
    return snapshot;
}

} // namespace kv::app
