/*
 * Runs key values and modifier masks through classifyKey() and routeKey() together, as one path
 * from raw key to decision. A recorder supplies handlers that note their name and give a fixed
 * answer. Each case checks both the decision and which handler ran, since the same decision can
 * come about in different ways.
 */
#include "app/ui/KeyRouting.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <string>

namespace kv::app {
namespace {

// Which handler ran, and what each handler answers.
struct Recorder {
    // Names are appended, so a handler called twice or two handlers called for one key would show
    // up as a longer string and fail the comparison.
    std::string called;
    // Builds only the requested handlers and leaves the others empty, which is how routeKey()
    // recognises an absent one. The closures keep a pointer to this recorder, so it must stay in
    // place and outlive them.
    FieldKeyHandlers handlers(bool answer, bool withCommandCommit, bool withOthers) {
        FieldKeyHandlers h;
        // The name is captured as a pointer, which is fine for the string literals passed below.
        auto make = [this, answer](const char* name) {
            return [this, answer, name] {
                called += name;
                return answer;
            };
        };
        if (withCommandCommit)
            h.onCommandCommit = make("commandCommit");
        if (withOthers) {
            h.onCommit = make("commit");
            h.onTab = make("tab");
            h.onMoveUp = make("up");
            h.onMoveDown = make("down");
            h.onDelete = make("delete");
        }
        return h;
    }
};

// passOn alone would not tell a handler that answered false from one that was never asked; the
// expected call does. For Shift-Return with othersOnly, onCommit is present, yet the expected call
// is empty: the key must give a line break and not fall back to committing.
TEST(KeyRoutingTest, ModifierHandlerAndAnswerDecideTheKey) {
    // othersOnly leaves out just onCommandCommit, the one handler whose absence changes the
    // decision to insertLineBreak.
    enum Handlers { none, othersOnly, all };
    struct Case {
        const char* name;
        unsigned keyval;
        unsigned state;
        Handlers present;
        bool answer;
        const char* expectedCall;
        KeyDecision expected;
    };
    using enum KeyDecision;
    const Case cases[] = {
        {"plain Return, commit answers true", GDK_KEY_Return, 0, all, true, "commit", handled},
        {"plain Return, commit answers false", GDK_KEY_Return, 0, all, false, "commit", passOn},
        {"plain Return, no commit", GDK_KEY_Return, 0, none, true, "", passOn},
        {"Shift-Return, command commit true", GDK_KEY_Return, GDK_SHIFT_MASK, all, true, "commandCommit",
         handled},
        {"Shift-Return, command commit false", GDK_KEY_Return, GDK_SHIFT_MASK, all, false, "commandCommit",
         passOn},
        {"Shift-Return without command commit", GDK_KEY_Return, GDK_SHIFT_MASK, othersOnly, true, "",
         insertLineBreak},
        {"Alt-Return without command commit", GDK_KEY_Return, GDK_MOD1_MASK, othersOnly, true, "",
         insertLineBreak},
        {"Super-Return without command commit", GDK_KEY_Return, GDK_SUPER_MASK, none, true, "",
         insertLineBreak},
        {"Meta-Return with command commit", GDK_KEY_Return, GDK_META_MASK, all, true, "commandCommit",
         handled},
        {"Mod4-Return is Super on X", GDK_KEY_Return, GDK_MOD4_MASK, othersOnly, true, "", insertLineBreak},
        {"Control-Return goes to commit", GDK_KEY_Return, GDK_CONTROL_MASK, all, true, "commit", handled},
        {"keypad Enter goes to commit", GDK_KEY_KP_Enter, 0, all, true, "commit", handled},
        {"Shift-keypad Enter still goes to commit", GDK_KEY_KP_Enter, GDK_SHIFT_MASK, all, true, "commit",
         handled},
        {"Tab, handler true", GDK_KEY_Tab, 0, all, true, "tab", handled},
        {"Tab, handler false", GDK_KEY_Tab, 0, all, false, "tab", passOn},
        {"Tab, no handler", GDK_KEY_Tab, 0, none, true, "", passOn},
        {"Shift-Tab is not Tab", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, all, true, "", passOn},
        {"Up", GDK_KEY_Up, 0, all, true, "up", handled},
        {"Shift-Up selects", GDK_KEY_Up, GDK_SHIFT_MASK, all, true, "", passOn},
        {"Down, handler false", GDK_KEY_Down, 0, all, false, "down", passOn},
        {"BackSpace", GDK_KEY_BackSpace, 0, all, true, "delete", handled},
        {"Control-BackSpace deletes a word", GDK_KEY_BackSpace, GDK_CONTROL_MASK, all, true, "", passOn},
        {"a letter", GDK_KEY_a, 0, all, true, "", passOn},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case keeps the calls of earlier cases out of the comparison.
        Recorder recorder;
        // The enum becomes two flags: all sets both, othersOnly sets only the second, and none
        // sets neither.
        const auto handlers = recorder.handlers(c.answer, c.present == all, c.present != none);
        EXPECT_EQ(routeKey(classifyKey(c.keyval, c.state), handlers), c.expected) << c.name;
        EXPECT_EQ(recorder.called, c.expectedCall) << c.name;
    }
}

} // namespace
} // namespace kv::app
