/*
 * Derives a picker label from an option's raw value with locale-independent ASCII case mapping,
 * leaving an empty value empty.
 */
#include "app/devtools/TestPlannerCacheOptions.h"

#include <glib.h>

namespace kv::app {

std::string pickerLabel(TestPlannerCacheOptions option) {
    std::string label(rawValue(option));
    for (std::size_t i = 0; i < label.size(); ++i)
        label[i] = i == 0 ? g_ascii_toupper(label[i]) : g_ascii_tolower(label[i]);
    return label;
}

} // namespace kv::app
