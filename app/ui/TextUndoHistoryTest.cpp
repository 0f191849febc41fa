/*
 * Checks the history by the edits it returns, with no text field involved.
 */
#include "app/ui/TextUndoHistory.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using Kind = TextEdit::Kind;

TEST(TextUndoHistoryTest, UndoReversesStepsInOrderAndRedoReplaysThem) {
    TextUndoHistory history;
    history.record({Kind::insert, 0, "Hello"});
    history.record({Kind::erase, 3, "lo"});

    // The recorded erase had left "Hel", so putting "lo" back at offset 3 restores "Hello".
    EXPECT_EQ(history.undo(), (TextEdit{Kind::insert, 3, "lo"}));
    EXPECT_EQ(history.undo(), (TextEdit{Kind::erase, 0, "Hello"}));
    EXPECT_EQ(history.undo(), std::nullopt);

    EXPECT_EQ(history.redo(), (TextEdit{Kind::insert, 0, "Hello"}));
    EXPECT_EQ(history.redo(), (TextEdit{Kind::erase, 3, "lo"}));
    EXPECT_EQ(history.redo(), std::nullopt);
}

TEST(TextUndoHistoryTest, ANewEditForgetsWhatCouldBeRedone) {
    TextUndoHistory history;
    history.record({Kind::insert, 0, "a"});
    ASSERT_TRUE(history.undo());
    history.record({Kind::insert, 0, "b"});
    // The undone "a" is gone, and the undo below meets "b" alone.
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.undo(), (TextEdit{Kind::erase, 0, "b"}));
    EXPECT_FALSE(history.canUndo());
}

TEST(TextUndoHistoryTest, KeepsOnlyTheNewestStepsUpToItsLimit) {
    TextUndoHistory history(2);
    history.record({Kind::insert, 0, "1"});
    history.record({Kind::insert, 1, "2"});
    // The third step exceeds the limit of 2 and pushes out "1", so two undos succeed and the next
    // has nothing to return.
    history.record({Kind::insert, 2, "3"});
    EXPECT_EQ(history.undo(), (TextEdit{Kind::erase, 2, "3"}));
    EXPECT_EQ(history.undo(), (TextEdit{Kind::erase, 1, "2"}));
    EXPECT_EQ(history.undo(), std::nullopt);
}

} // namespace
} // namespace kv::app
