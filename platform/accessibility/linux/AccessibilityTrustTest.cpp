/*
 * Checks the two pure rules behind the accessibility check without touching a bus. One test feeds
 * hand-made facts to accessibilityUsable, the other feeds made-up environments to toolkitsForcedOn
 * through its lookup callback. Both walk a table and print the failing row, so a new rule takes a
 * new row.
 */
#include "platform/accessibility/linux/AccessibilityTrust.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kv::platform {
namespace {

TEST(AccessibilityTrust, UsableWhenTheBusAnswersAndTheProgramsShowTheirTrees) {
    struct Case {
        AccessibilityFacts facts;
        bool usable;
    };
    // Forced-on toolkits can replace the switch but not the launcher: the fourth row has them on
    // and is still unusable.
    const Case cases[] = {
        {{.launcherAnswers = true, .switchOn = true, .toolkitsForcedOn = false}, true},
        // A session without a desktop settings service: the switch is off, its toolkits are on.
        {{.launcherAnswers = true, .switchOn = false, .toolkitsForcedOn = true}, true},
        {{.launcherAnswers = true, .switchOn = false, .toolkitsForcedOn = false}, false},
        {{.launcherAnswers = false, .switchOn = false, .toolkitsForcedOn = true}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accessibilityUsable(c.facts), c.usable)
            << c.facts.launcherAnswers << c.facts.switchOn << c.facts.toolkitsForcedOn;
}

TEST(AccessibilityTrust, TheEnvironmentTurnsEveryToolkitOnOrNone) {
    using Environment = std::map<std::string, std::string>;
    const Environment allOn{{"GNOME_ACCESSIBILITY", "1"},
                            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                            {"ACCESSIBILITY_ENABLED", "1"}};
    struct Case {
        const char* name;
        Environment environment;
        bool forcedOn;
    };
    Environment qtOff = allOn;
    qtOff["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "0";
    Environment gtkMissing = allOn;
    gtkMissing.erase("GNOME_ACCESSIBILITY");
    const Case cases[] = {
        {"all on", allOn, true},
        {"one off", qtOff, false},
        {"one missing", gtkMissing, false},
        {"none", {}, false},
    };
    for (const auto& c : cases) {
        // Gives null for an absent name, as the interface asks, so "one missing" differs from "one
        // off". The returned pointer stays valid because the case outlives the call.
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(toolkitsForcedOn(lookup), c.forcedOn) << c.name;
    }
}

} // namespace
} // namespace kv::platform
