/*
 * Checks which images a fill keeps, how the installed actions wrap, and that showing a single
 * image leaves the list and the position alone. The tests drive a real SnapshotManager and read
 * its published values back, telling pictures apart by pointer and not by content.
 */
#include "app/window/SnapshotManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv::app {
namespace {

using ImagePtr = SnapshotManager::ImagePtr;

ImagePtr picture(int width, int height) {
    return std::make_shared<const platform::Image>(width, height);
}

TEST(SnapshotManagerTest, AFillWithoutUsableImagesStaysHidden) {
    SnapshotManager viewer;
    const auto before = picture(2, 2);
    viewer.image.set(before);
    // One zero side is enough to make a picture empty; the null entry has to be skipped before its
    // size is asked.
    viewer.fill({picture(0, 5), picture(5, 0), nullptr});
    EXPECT_FALSE(viewer.isVisible.get());
    EXPECT_EQ(viewer.image.get(), before);
    EXPECT_TRUE(viewer.images.empty());
    // Fill installs the actions even when no image is left; before a first fill these calls would
    // throw std::bad_function_call.
    viewer.next();
    viewer.previous();
    EXPECT_EQ(viewer.index.get(), 0) << "stepping through nothing changes nothing";
}

TEST(SnapshotManagerTest, StepsWrapAroundThreeImages) {
    // The 0 by 3 picture is dropped, so index 1 is the 2 by 2 one and index 2 the 3 by 3 one.
    const std::vector<ImagePtr> run = {picture(1, 1), picture(0, 3), picture(2, 2), picture(3, 3)};
    struct Case {
        const char* name;
        std::vector<int> steps; // +1 next, -1 previous
        int index;
    };
    const Case cases[] = {
        {"after filling", {}, 0},
        {"next from 2 shows 0", {1, 1, 1}, 0},
        {"previous from 0 shows 2", {-1}, 2},
        {"next then previous", {1, -1}, 0},
    };
    for (const Case& c : cases) {
        SnapshotManager viewer;
        viewer.fill(run);
        ASSERT_EQ(viewer.images.size(), 3u) << "the empty image is dropped";
        EXPECT_TRUE(viewer.isVisible.get());
        for (int step : c.steps)
            step > 0 ? viewer.next() : viewer.previous();
        EXPECT_EQ(viewer.index.get(), c.index) << c.name;
        EXPECT_EQ(viewer.image.get(), viewer.images[std::size_t(c.index)]) << c.name;
    }
}

TEST(SnapshotManagerTest, ShowingOneImageKeepsTheList) {
    SnapshotManager viewer;
    viewer.fill({picture(1, 1), picture(2, 2)});
    // Moves off index 0, so that a show which reset the position would be noticed.
    viewer.next();
    viewer.hide();
    const auto single = picture(4, 4);
    viewer.show(single);
    EXPECT_TRUE(viewer.isVisible.get());
    EXPECT_EQ(viewer.image.get(), single);
    EXPECT_EQ(viewer.index.get(), 1);
    EXPECT_EQ(viewer.images.size(), 2u);
}

} // namespace
} // namespace kv::app
