#pragma once
// The observable record of one download, kept in its window's Browser::downloads. Finishing and
// failing exclude each other: whichever comes first stays.

#include "platform/core/Published.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

// Identifies the engine's download object; records and events are matched by it.
using DownloadKey = const void*;

class WebViewDownload {
public:
    WebViewDownload(DownloadKey download, std::filesystem::path localUrl,
                    std::shared_ptr<void> engineHandle = {});

    DownloadKey download() const { return download_; }
    const std::filesystem::path& localUrl() const { return localUrl_; }

    // The bytes written so far and the whole size when the server announced it; both are set before
    // the progress they go with.
    platform::Published<std::uint64_t> receivedBytes{0};
    platform::Published<std::optional<std::uint64_t>> totalBytes;
    platform::Published<double> progress{0.0};
    platform::Published<bool> isFinished{false};
    platform::Published<std::optional<std::string>> error;

    // Marks the download finished unless it failed already; whether it changed.
    bool finish();
    // Marks the download failed unless it finished already; whether it changed.
    bool fail(std::string message);
    // Stops the transfer (the downloads list calls it before removing the record).
    void cancel();
    std::function<void()> onCancel; // set by the engine side

private:
    DownloadKey download_;
    std::filesystem::path localUrl_;
    std::shared_ptr<void> engineHandle_; // keeps the engine's object alive as long as the record
};

} // namespace kv::app
