#pragma once
// The memory a web process may use. A page that allocates without end would otherwise take the
// whole machine; past the limit WebKit ends the page's process and the window says so
// (BrowserWindow, "web-process-terminated"). The browser's web context applies it (BrowserWebContext.h).
//
// Setting "web.memoryLimitMB" (or KV_WEB_MEMORYLIMITMB): the limit in MiB, default 2048.

#include <string>

namespace kv::llm {
class Configuration;
}

namespace kv::app {

struct WebProcessMemoryLimit {
    static constexpr unsigned defaultMegabytes = 2048;
    static constexpr unsigned smallestMegabytes = 64;
    unsigned megabytes = defaultMegabytes;
    // How often the web process measures itself (WebKit's default is 30 s, time enough to take
    // several gigabytes).
    double pollSeconds = 1.0;
};

// The limit from the configuration; an unreadable value or one below the smallest gives the default.
WebProcessMemoryLimit webProcessMemoryLimit(const llm::Configuration& configuration);

} // namespace kv::app
