#pragma once
// The line under a download's name in the downloads list: its state, progress and size.
//
// (sizes as g_format_size writes them, with a no-break space before the unit)
//   running, size announced    "Downloading 40% · 400.0 kB of 1.0 MB"
//   running, size unknown      "Downloading · 12.3 kB"
//   finished                   "Done · 1.0 MB"
//   failed                     "Failed: <why>"

#include "app/browser/WebViewDownload.h"

#include <string>

namespace kv::app {

std::string downloadStatus(const WebViewDownload& download);

} // namespace kv::app
