/*
 * Runs the saver on a temporary folder in place of the user's Desktop. One test saves twice under
 * one name and reads the file back, one goes through the refusals that come before a write, and
 * the last fixes the subtab names.
 */
#include "app/devtools/testing/DesktopImageSaver.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kv::app {
namespace {

// Stream-buffer iterators take each byte as it is, where formatted reading would skip white space
// and spoil the PNG data.
std::vector<uint8_t> bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Captures a copy of the path, so the function may outlive the argument.
DesktopFolder at(const std::filesystem::path& folder) {
    return [folder] { return std::optional(folder); };
}

TEST(DesktopImageSaver, SecondSaveReplacesTheFixedName) {
    test::TempDir home;
    const auto desktop = home / "Desktop"; // missing at first: made on the first save
    // The pictures differ in size and colour, so the file can equal the second only if the first
    // was replaced.
    const platform::Image red(4, 3, {255, 0, 0, 255});
    const platform::Image blue(5, 2, {0, 0, 255, 255});

    auto first = saveImageToDesktop(red, savedImageFileName, at(desktop));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, desktop / "kevoltaBrowserSavedImage.png");
    ASSERT_TRUE(saveImageToDesktop(blue, savedImageFileName, at(desktop)));

    auto decoded = platform::Image::decode(bytesOf(*first));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, blue);
    // A single entry shows that no temporary file was left beside the picture.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(desktop), {}), 1);
}

TEST(DesktopImageSaver, FailuresWriteNothing) {
    test::TempDir home;
    const platform::Image image(2, 2, {1, 2, 3, 255});
    struct Case {
        const char* name;
        std::optional<platform::Image> image;
        std::string fileName;
        DesktopFolder desktop;
        DesktopSaveError expected;
    };
    // Each row breaks one condition and keeps the others valid, so the expected error points to
    // one check.
    const Case cases[] = {
        {"no image", std::nullopt, "a.png", at(home.path()), DesktopSaveError::noImage},
        {"empty image", platform::Image{}, "a.png", at(home.path()), DesktopSaveError::noImage},
        {"no desktop folder", image, "a.png", [] { return std::optional<std::filesystem::path>(); },
         DesktopSaveError::noDesktopFolder},
        {"name with a folder", image, "../a.png", at(home.path()), DesktopSaveError::invalidName},
        {"name of the parent", image, "..", at(home.path()), DesktopSaveError::invalidName},
    };
    for (const Case& c : cases) {
        auto saved = saveImageToDesktop(c.image, c.fileName, c.desktop);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), c.expected) << c.name;
    }
    // The parent is looked at as well, because "../a.png" would land there and leave this folder
    // empty.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
    EXPECT_FALSE(std::filesystem::exists(home.path().parent_path() / "a.png"));
}

TEST(DesktopImageSaver, SubtabNames) {
    EXPECT_EQ(subtabScreenshotFileName(0), "subtab_0.png");
    EXPECT_EQ(subtabScreenshotFileName(12), "subtab_12.png");
}

} // namespace
} // namespace kv::app
