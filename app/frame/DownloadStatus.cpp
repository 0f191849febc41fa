/*
 * Turns the present values of a download record into one line of text. The error is looked at
 * first, then the finished flag, and a record with neither counts as running, with a percentage
 * only when its total is known.
 */
#include "app/frame/DownloadStatus.h"

#include "platform/core/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace kv::app {
namespace {

std::string size(std::uint64_t bytes) {
    return platform::takeGString(g_format_size(bytes));
}

// Whole percent, never 100 before the end.
int percent(const WebViewDownload& download) {
    const auto total = download.totalBytes.get();
    const double fraction =
        total ? double(download.receivedBytes.get()) / double(*total) : download.progress.get();
    // Rounding down gives 99 for 999999 of 1000000 bytes; the clamp holds 1000000 of 1000000 at 99
    // too.
    return std::clamp(int(std::floor(fraction * 100)), 0, 99);
}

} // namespace

std::string downloadStatus(const WebViewDownload& download) {
    if (const auto& error = download.error.get())
        return error->empty() ? "Failed" : "Failed: " + *error;
    const std::uint64_t received = download.receivedBytes.get();
    if (download.isFinished.get())
        return "Done · " + size(received);
    if (const auto total = download.totalBytes.get())
        return "Downloading " + std::to_string(percent(download)) + "% · " + size(received) + " of " +
               size(*total);
    return "Downloading · " + size(received);
}

} // namespace kv::app
