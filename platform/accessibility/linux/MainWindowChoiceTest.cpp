/*
 * Checks the choice of main window through a table of window lists, each with the index expected
 * or none. Two helpers build the candidates, one with a toplevel and one without, so each row
 * shows just the facts that decide it. Most rows put the expected window second, so that simply
 * taking the first would fail.
 */
#include "platform/accessibility/linux/MainWindowChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kv::platform {
namespace {

// Defaults describe a window that is inactive and transient for no other, so a row spells out
// these facts only where they matter.
MainWindowCandidate window(X11WindowType type, double width, double height, unsigned long transientFor = 0,
                           bool active = false) {
    X11Toplevel top;
    // All candidates share this id; the choice never reads it and compares transientFor only with
    // 0.
    top.window = 0x400001;
    top.frame = Rect(0, 0, width, height);
    top.type = type;
    top.transientFor = transientFor;
    return MainWindowCandidate{active, top};
}

// Has no toplevel, so it can qualify only in a list where no other candidate has one.
MainWindowCandidate unmapped(bool active = false) {
    return MainWindowCandidate{active, std::nullopt};
}

TEST(MainWindowChoice, PicksTheToplevelTheUserWorksIn) {
    using T = X11WindowType;
    struct Case {
        const char* name;
        std::vector<MainWindowCandidate> windows;
        std::optional<std::size_t> expected;
    };
    // In the row of three normal windows the areas are 120000, 630000 and 480000, giving index 1.
    // In the row with two unmapped inactive windows both areas are 0, so the tie leaves index 0.
    // The dialog beside a utility window is reached only by the last pass, as no normal window
    // exists.
    const Case cases[] = {
        {"an always-on-top overlay listed first is passed over",
         {window(T::utility, 120, 40, 0x400001), window(T::normal, 1000, 740)},
         1},
        {"a tooltip, a menu and a splash never are the main window",
         {window(T::tooltip, 200, 30), window(T::menu, 300, 400), window(T::splash, 600, 400),
          window(T::normal, 500, 300)},
         3},
        {"the active window wins over a larger one",
         {window(T::normal, 1200, 800), window(T::normal, 600, 400, 0, true)},
         1},
        {"an active dialog is the window the user works in",
         {window(T::normal, 1000, 740), window(T::dialog, 300, 150, 0x400001, true)},
         1},
        {"an active overlay does not count as the focused window",
         {window(T::utility, 120, 40, 0x400001, true), window(T::normal, 1000, 740)},
         1},
        {"with none active, a normal window beats a larger dialog",
         {window(T::dialog, 1200, 900, 0x400001), window(T::normal, 800, 600)},
         1},
        {"with none active, a normal window beats a larger transient one",
         {window(T::normal, 1200, 900, 0x400002), window(T::normal, 800, 600)},
         1},
        {"the largest of several normal windows",
         {window(T::normal, 400, 300), window(T::normal, 900, 700), window(T::normal, 800, 600)},
         1},
        {"only a dialog left: it is the main window",
         {window(T::utility, 100, 100), window(T::dialog, 300, 150)},
         1},
        {"a window without a mapped toplevel is passed over when others have one",
         {unmapped(true), window(T::normal, 800, 600)},
         1},
        {"without any X11 facts, the active window", {unmapped(), unmapped(true)}, 1},
        {"without any X11 facts and none active, the first", {unmapped(), unmapped()}, 0},
        {"only serving windows: none",
         {window(T::utility, 120, 40), window(T::tooltip, 100, 20)},
         std::nullopt},
        {"no windows: none", {}, std::nullopt},
    };
    // The row's name is printed on failure, and the loop goes on to the remaining rows.
    for (const auto& c : cases)
        EXPECT_EQ(chooseMainWindow(c.windows), c.expected) << c.name;
}

} // namespace
} // namespace kv::platform
