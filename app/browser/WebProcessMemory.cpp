#include "app/shell/WebProcessMemory.h"

#include "llm/Configuration.h"

#include <webkit2/webkit2.h>

#include <charconv>
#include <memory>

namespace kv::app {

WebProcessMemoryLimit webProcessMemoryLimit(const llm::Configuration& configuration) {
    WebProcessMemoryLimit limit;
    if (auto text = configuration.setting("web.memoryLimitMB")) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (ec == std::errc() && end == text->data() + text->size() &&
            value >= WebProcessMemoryLimit::smallestMegabytes)
            limit.megabytes = value;
    }
    return limit;
}

platform::GObjectPtr<WebKitWebContext> makeWebContext(const WebProcessMemoryLimit& limit) {
    const std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>
        settings(webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit.megabytes);
    // Relief starts at WebKit's usual fractions of the limit; at the limit itself the process ends.
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
    webkit_memory_pressure_settings_set_poll_interval(settings.get(), limit.pollSeconds);
    auto context = platform::adoptGObject(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings.get(), nullptr)));
    // Web content runs in the sandboxed web process, always.
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    return context;
}

} // namespace kv::app
