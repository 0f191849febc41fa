#pragma once
// The system's records out of what the page-perception programs return (decoded JSON). Rows and
// entries of the wrong shape are skipped one by one; a result of the wrong shape as a whole is none
// (or no boxes).

#include "app/control/BrowserBoundingBox.h"
#include "app/control/perception/SimpleElement.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace kv::app {

// Rows [id, class, aria-label, left, top, width, height]: a row without four numbers is dropped, a
// text entry that is not a string becomes empty. None (with the error line) when the value is not
// a list of lists.
std::optional<std::vector<SimpleElement>> simpleElementsFromRows(const nlohmann::json& value);
// Records {x, y, width, height, selector}: red HTML boxes in page coordinates whose description
// and only selector is the CSS path; a record without numbers, with an empty size or without a
// selector text gives no box.
std::vector<BrowserBoundingBox> pageBoxesFromRecords(const nlohmann::json& value);

} // namespace kv::app
