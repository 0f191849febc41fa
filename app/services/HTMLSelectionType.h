#pragma once
// Which page elements receive numbered boxes when a page is shown to a model. Stored under the
// switch "adminHTMLSelectionType"; each case's raw value is its own name.

#include "app/services/RawValue.h"

namespace kv::app {

enum class HTMLSelectionType { all, ariaHidden, ariaHiddenInteractable, interactiveElements };

template <> struct RawValues<HTMLSelectionType> {
    static constexpr std::array<std::pair<HTMLSelectionType, std::string_view>, 4> rows{{
        {HTMLSelectionType::all, "all"},
        {HTMLSelectionType::ariaHidden, "ariaHidden"},
        {HTMLSelectionType::ariaHiddenInteractable, "ariaHiddenInteractable"},
        {HTMLSelectionType::interactiveElements, "interactiveElements"},
    }};
};

} // namespace kv::app
