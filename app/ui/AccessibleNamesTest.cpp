/*
 * Checks the order in which a name is chosen and the completeness of the fixed names. Both tests
 * work on plain values, so no widget or display is needed.
 */
#include "app/ui/AccessibleNames.h"

#include <gtest/gtest.h>

#include <set>

namespace kv::app {
namespace {

TEST(AccessibleNamesTest, TextThenTooltipThenFixedName) {
    struct Case {
        const char* name;
        NameSources sources;
        std::string expected;
    };
    // Each row removes one more source. With text "Run" the tooltip and the fixed name are
    // ignored; with both strings empty, back yields "Back"; with no source at all the result is
    // empty.
    const Case cases[] = {
        {"text wins over everything", {"Run", "Replay the action", NamedControl::back}, "Run"},
        {"tooltip when no text", {"", "Replay the action", NamedControl::back}, "Replay the action"},
        {"fixed name when neither", {"", "", NamedControl::back}, "Back"},
        {"nothing at all", {"", "", std::nullopt}, ""},
        {"text without the others", {"Send", "", std::nullopt}, "Send"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accessibleName(c.sources), c.expected) << c.name;
}

TEST(AccessibleNamesTest, EveryNamedControlHasItsOwnName) {
    // Two controls with one name could not be told apart by a test that looks them up by name.
    const NamedControl all[] = {
        NamedControl::send,      NamedControl::startDictation, NamedControl::replayAction,
        NamedControl::back,      NamedControl::forward,        NamedControl::reload,
        NamedControl::newTab,    NamedControl::closeTab,       NamedControl::stopAgent,
        NamedControl::readAloud, NamedControl::toggleSidebar,  NamedControl::autocomplete,
        NamedControl::copy,      NamedControl::chooseSymbol,   NamedControl::loading,
        NamedControl::working,   NamedControl::progress};
    // The set holds views, not copies. That works because the names are string literals, which
    // live as long as the program.
    std::set<std::string_view> seen;
    for (NamedControl control : all) {
        EXPECT_FALSE(fixedName(control).empty());
        // insert reports false in second when the name is already in the set, so a duplicate fails
        // here and is printed.
        EXPECT_TRUE(seen.insert(fixedName(control)).second) << fixedName(control);
    }
}

} // namespace
} // namespace kv::app
