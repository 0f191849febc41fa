/*
 * Checks the two free functions behind a row's buttons without building a widget: taking one
 * record out of a list, and finding the folder of a saved file. Both run through tables of plain
 * values.
 */
#include "app/frame/DownloadsView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv::app {
namespace {

TEST(DownloadsListTest, ClosingRemovesThatVeryRecordOnly) {
    // Only the addresses of these are used, so they need no values.
    int keys[3];
    auto a = std::make_shared<WebViewDownload>(&keys[0], "/home/ann/Downloads/report.pdf");
    auto b = std::make_shared<WebViewDownload>(&keys[1], "/home/ann/Downloads/report.pdf");
    auto c = std::make_shared<WebViewDownload>(&keys[2], "/home/ann/Downloads/photo.png");
    const std::vector<std::shared_ptr<WebViewDownload>> list{a, b, c};

    struct Case {
        const char* name;
        const WebViewDownload* closed;
        std::vector<std::shared_ptr<WebViewDownload>> expected;
    };
    // Has the key and the path of the first record but is another object. Removal compares
    // addresses, so this one must leave the list at three entries.
    const WebViewDownload stranger(&keys[0], "/home/ann/Downloads/report.pdf");
    const Case cases[] = {
        {"the first of two with the same name", a.get(), {b, c}},
        {"the second of two with the same name", b.get(), {a, c}},
        {"the last", c.get(), {a, b}},
        {"an equal record that is not listed", &stranger, {a, b, c}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(withoutDownload(list, k.closed), k.expected) << k.name;
}

TEST(DownloadsListTest, TheRevealedFolderComesFromTheDestinationPath) {
    struct Case {
        const char* path;
        const char* folder;
    };
    const Case cases[] = {
        {"/home/ann/Downloads/report.pdf", "/home/ann/Downloads"},
        {"/home/ann/Downloads/sub dir/a b.txt", "/home/ann/Downloads/sub dir"},
        {"/tmp/file", "/tmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(downloadFolder(c.path), std::filesystem::path(c.folder)) << c.path;
}

} // namespace
} // namespace kv::app
