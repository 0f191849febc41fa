/*
 * Runs saveSnapshot, unusedPath, copyRecording and recordingImages on real files and small images.
 * The tests that touch the disk work in a temporary folder of their own, removed when the test
 * ends, so they do not see each other's files. The last test feeds a picture it gets back into a
 * viewer and steps through it.
 */
#include "app/chat/ScreenshotDownload.h"
#include "app/chat/HUDView.h"
#include "app/chat/SummaryRecordingView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kv::app {
namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        // mkdtemp replaces the six X characters in place and needs a writable buffer, hence the
        // local string; path then takes the finished name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-chat-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ScreenshotDownload, SavesInTheSameSecondGetSuffixesInsteadOfOverwriting) {
    TempFolder folder;
    const std::time_t when = 1'700'000'000;
    const platform::Image image(4, 3);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const auto saved = saveSnapshot(image, folder.path, when);
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(saved->parent_path(), folder.path);
        names.push_back(saved->filename().string());
    }
    const auto base = snapshotFileName(when);
    ASSERT_EQ(base.substr(0, 23), "kevolta-agent-snapshot-");
    // The digits themselves are not compared: 1,700,000,000 is 22:13:20 in UTC, and a clock in
    // another zone would show other digits at the same length.
    EXPECT_EQ(base.size(), std::string("kevolta-agent-snapshot-20231114_221320.png").size());
    const auto stem = base.substr(0, base.size() - 4);
    EXPECT_EQ(names, (std::vector<std::string>{base, stem + "-2.png", stem + "-3.png"}));
    // A PNG file starts with a byte that is no letter; the three letters follow at positions 1 to
    // 3.
    EXPECT_EQ(readFile(folder.path / names[0]).substr(1, 3), "PNG");
}

TEST(ScreenshotDownload, NameStaysOneComponentOfTheFolder) {
    TempFolder folder;
    EXPECT_EQ(unusedPath(folder.path, "../../escape.png"), folder.path / "escape.png");
    EXPECT_FALSE(saveSnapshot(platform::Image(1, 1), {}, 0).has_value());
}

TEST(CopyRecording, ReplacesAChosenFileAndReportsFailures) {
    TempFolder folder;
    const auto source = folder.path / "recording.mov", target = folder.path / "clip.mov";
    // Each temporary stream closes at the end of its statement, so the text is written out before
    // copyRecording reads it.
    std::ofstream(source) << "new movie";
    std::ofstream(target) << "old";
    ASSERT_TRUE(copyRecording(source.string(), target.string()).has_value());
    EXPECT_EQ(readFile(target), "new movie");
    const auto failed = copyRecording((folder.path / "missing.mov").string(), target.string());
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().empty());
}

TEST(SummaryRecording, RecordingKeepsPicturesOfNonZeroSizeInStepOrder) {
    std::vector<SimpleStep> steps(4);
    // Step 1 has no picture and step 2 has width 0, so of the four only steps 0 and 3 remain; the
    // widths 3 and 7 tell them apart.
    steps[0].image = platform::Image(3, 2);
    steps[2].image = platform::Image(0, 5);
    steps[3].image = platform::Image(7, 1);
    const auto images = SummaryRecordingView::recordingImages(steps);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->width(), 3);
    EXPECT_EQ(images[1]->width(), 7);
    SnapshotManager viewer;
    viewer.fill({images[0]});
    viewer.next();
    EXPECT_EQ(viewer.index.get(), 0); // one picture: next and previous stay on it
    viewer.previous();
    EXPECT_EQ(viewer.image.get(), images[0]);
}

} // namespace
} // namespace kv::app
