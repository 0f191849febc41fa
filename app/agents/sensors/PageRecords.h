#pragma once
// The records of the page memory: a remembered page, a picture kept with it, and the JSON forms of
// those and of the monologue's page snapshot (keys equal to the field names; binary data as base-64
// text, dates as ISO 8601 text in UTC).

#include "app/services/DateTexts.h"
#include "app/services/SimplePageSnapshot.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kv::app {

struct Screenshot {
    std::vector<std::uint8_t> imageData;
    Date timestamp;
    std::string description;
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
};

struct Page {
    std::string id;  // new for every remembered page
    std::string url; // "" when the tab had no address
    std::string title;
    std::string staticText; // the indented text tree of the page on one line; "" without a tree
    Date visitTimestamp;
    std::vector<std::string> textBlocks; // one block: the page's tree text with links
    std::vector<Screenshot> screenshots;
    friend bool operator==(const Page&, const Page&) = default;
};

struct RecordDecodingError {
    std::string description;
};

nlohmann::ordered_json toJson(const Screenshot& screenshot);
nlohmann::ordered_json toJson(const Page& page);
// imageData only when present.
nlohmann::ordered_json toJson(const SimplePageSnapshot& snapshot);

std::expected<Screenshot, RecordDecodingError> screenshotFromJson(const nlohmann::json& json);
std::expected<Page, RecordDecodingError> pageFromJson(const nlohmann::json& json);
std::expected<SimplePageSnapshot, RecordDecodingError> simplePageSnapshotFromJson(const nlohmann::json& json);

} // namespace kv::app
