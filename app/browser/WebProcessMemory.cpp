/*
 * Reads the web process limit from its setting and keeps the default unless the whole text is an
 * acceptable number.
 */
#include "app/browser/WebProcessMemory.h"

#include "llm/Configuration.h"

#include <charconv>

namespace kv::app {

WebProcessMemoryLimit webProcessMemoryLimit(const llm::Configuration& configuration) {
    WebProcessMemoryLimit limit;
    if (auto text = configuration.setting("web.memoryLimitMB")) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        // "300MB" parses as 300 but leaves end before the "M", so it is refused.
        if (ec == std::errc() && end == text->data() + text->size() &&
            value >= WebProcessMemoryLimit::smallestMegabytes)
            limit.megabytes = value;
    }
    return limit;
}

} // namespace kv::app
