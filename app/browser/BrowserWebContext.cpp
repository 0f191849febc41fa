#include "app/browser/BrowserWebContext.h"

#include "app/services/Logger.h"
#include "platform/core/PrivateFolder.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace kv::app {
namespace {

using MemorySettings =
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>;

MemorySettings memorySettings(const WebProcessMemoryLimit& limit) {
    MemorySettings settings(webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit.megabytes);
    // Relief starts at WebKit's usual fractions of the limit; at the limit itself the process ends.
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
    webkit_memory_pressure_settings_set_poll_interval(settings.get(), limit.pollSeconds);
    return settings;
}

// Browsing data in the two private folders; in memory only when either cannot be made private.
platform::GObjectPtr<WebKitWebsiteDataManager> dataManager(const BrowserDataFolders& folders) {
    auto data = platform::ownPrivateFolder(folders.data);
    auto cache = data ? platform::ownPrivateFolder(folders.cache) : data;
    if (!data || !cache) {
        Logger::error("Browsing data is kept in memory only:", data ? cache.error() : data.error());
        return platform::adoptGObject(webkit_website_data_manager_new_ephemeral());
    }
    return platform::adoptGObject(webkit_website_data_manager_new(
        "base-data-directory", data->c_str(), "base-cache-directory", cache->c_str(), nullptr));
}

} // namespace

BrowserDataFolders BrowserDataFolders::standard() {
    return {std::filesystem::path(g_get_user_data_dir()) / "kevolta" / "browsing",
            std::filesystem::path(g_get_user_cache_dir()) / "kevolta" / "browsing"};
}

platform::GObjectPtr<WebKitWebContext> makeBrowserWebContext(const WebProcessMemoryLimit& limit,
                                                             const BrowserDataFolders& folders) {
    const MemorySettings memory = memorySettings(limit);
    auto data = dataManager(folders);
    webkit_website_data_manager_set_itp_enabled(data.get(), TRUE);
    auto context = platform::adoptGObject(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", memory.get(), nullptr)));
    // Where bubblewrap cannot run (inside some containers), the engine says so on standard error and
    // runs its web processes unsandboxed; nothing here can start them otherwise.
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    return context;
}

} // namespace kv::app
