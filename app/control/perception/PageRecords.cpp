/*
 * Turns the decoded JSON of a page program into typed records, along two separate paths: one for
 * rows, one for objects. Each path first judges the value as a whole and gives up on a wrong outer
 * shape, then converts entry by entry in the reply's order and leaves out what does not fit. No
 * state is kept between calls.
 */
#include "app/control/perception/PageRecords.h"

#include "agent/Perception/PageScriptReply.h"
#include "app/services/Logger.h"

namespace kv::app {

namespace {

std::string textOrEmpty(const nlohmann::json& entry) {
    return entry.is_string() ? entry.get<std::string>() : std::string();
}

// The position may be negative, but both sizes must be above zero.
std::optional<BrowserBoundingBox> pageBox(const nlohmann::json& record) {
    auto number = [&](const char* key) -> std::optional<double> {
        auto found = record.find(key);
        if (found == record.end() || !found->is_number())
            return std::nullopt;
        return found->get<double>();
    };
    const auto x = number("x");
    const auto y = number("y");
    const auto width = number("width");
    const auto height = number("height");
    const auto selector = record.find("selector");
    // The test for a missing selector stands before is_string(), which would otherwise read
    // through the end iterator.
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0 || selector == record.end() ||
        !selector->is_string())
        return std::nullopt;
    std::string path = selector->get<std::string>();
    return BrowserBoundingBox(ElementType::HTML, platform::Rect(*x, *y, *width, *height), path,
                              BoxColor::redColor(), std::nullopt, {path});
}

} // namespace

std::optional<std::vector<SimpleElement>> simpleElementsFromRows(const nlohmann::json& value) {
    if (!agent::isListOfLists(value)) {
        Logger::error("Failed to cast result to [[Any]]");
        return std::nullopt;
    }
    std::vector<SimpleElement> elements;
    elements.reserve(value.size());
    for (const auto& row : value) {
        // Checked before the indexing below, since reading a const JSON array past its end is
        // undefined. Entries after the seventh are ignored.
        if (row.size() < 7)
            continue;
        bool numbers = true;
        for (std::size_t i = 3; i < 7; ++i)
            numbers = numbers && row[i].is_number();
        if (!numbers)
            continue;
        elements.push_back({textOrEmpty(row[0]), textOrEmpty(row[1]), textOrEmpty(row[2]),
                            row[3].get<double>(), row[4].get<double>(), row[5].get<double>(),
                            row[6].get<double>()});
    }
    return elements;
}

std::vector<BrowserBoundingBox> pageBoxesFromRecords(const nlohmann::json& value) {
    std::vector<BrowserBoundingBox> boxes;
    if (!value.is_array())
        return boxes;
    // A full pass before the first box is made: one entry that is no object, such as a bare 3
    // after a good record, voids the good record's box too.
    for (const auto& record : value)
        if (!record.is_object())
            return {};
    for (const auto& record : value)
        if (auto box = pageBox(record))
            boxes.push_back(std::move(*box));
    return boxes;
}

} // namespace kv::app
