/*
 * Checks the status line against a table of records. Each case builds a new record, sets its byte
 * counts and engine fraction, ends it or leaves it running, and compares the text.
 */
#include "app/frame/DownloadStatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::app {
namespace {

// Sizes are written as GLib writes them, with a no-break space before the unit.
TEST(DownloadStatusTest, StateProgressAndSize) {
    enum class End { running, finished, failed };
    struct Case {
        const char* name;
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        // The engine's own fraction. A percentage is written only with a known total and is then
        // worked out from the bytes, so the 0.5 of the case without a total shows up nowhere.
        double engineProgress;
        End end;
        std::string error;
        const char* expected;
    };
    const Case cases[] = {
        {"just started", 0, 1000000, 0, End::running, "", "Downloading 0% · 0 bytes of 1.0\u00a0MB"},
        {"under way", 400000, 1000000, 0.4, End::running, "",
         "Downloading 40% · 400.0\u00a0kB of 1.0\u00a0MB"},
        {"the last byte still missing", 999999, 1000000, 0.99, End::running, "",
         "Downloading 99% · 1000.0\u00a0kB of 1.0\u00a0MB"},
        {"size never announced", 12300, std::nullopt, 0.5, End::running, "", "Downloading · 12.3\u00a0kB"},
        {"finished", 1000000, 1000000, 1, End::finished, "", "Done · 1.0\u00a0MB"},
        {"finished without an announced size", 2048, std::nullopt, 1, End::finished, "",
         "Done · 2.0\u00a0kB"},
        {"failed with a reason", 500, 1000, 0.5, End::failed, "Connection terminated unexpectedly",
         "Failed: Connection terminated unexpectedly"},
        {"failed without one", 0, std::nullopt, 0, End::failed, "", "Failed"},
    };
    // Only its address is used, as the key the record's constructor asks for.
    int key = 0;
    for (const auto& c : cases) {
        WebViewDownload download(&key, "/home/ann/Downloads/report.pdf");
        download.receivedBytes.set(c.received);
        download.totalBytes.set(c.total);
        download.progress.set(c.engineProgress);
        if (c.end == End::finished)
            download.finish();
        // The error column is handed over only here; in the running and finished cases it goes
        // unused.
        if (c.end == End::failed)
            download.fail(c.error);
        EXPECT_EQ(downloadStatus(download), c.expected) << c.name;
    }
}

} // namespace
} // namespace kv::app
