#pragma once
// The engine context every page of the browser is shown in. The program makes one and makes every
// view on it (tabs, their pop-ups, the sign-in window, the pages the gates show), so one network
// process serves them all and each of these holds for every page:
//   - web content runs in the sandboxed web process (bubblewrap), always;
//   - each web process keeps to the memory limit (WebProcessMemory.h);
//   - browsing data (local storage, HSTS, the tracking observations, caches) lives in folders of the
//     user's own, made 0700 before the engine writes there; an existing folder others may enter is
//     closed to them. When they cannot be made so, nothing is written: the data stays in memory;
//   - tracking prevention is on.
// Main thread only.

#include "app/browser/WebProcessMemory.h"
#include "platform/core/GObjectPtr.h"

#include <filesystem>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::app {

struct BrowserDataFolders {
    std::filesystem::path data;  // $XDG_DATA_HOME/kevolta/browsing by default
    std::filesystem::path cache; // $XDG_CACHE_HOME/kevolta/browsing by default

    static BrowserDataFolders standard();
};

platform::GObjectPtr<WebKitWebContext> makeBrowserWebContext(const WebProcessMemoryLimit& limit,
                                                             const BrowserDataFolders& folders);

} // namespace kv::app
