/*
 * Pins the translation from AT-SPI facts to AX terms with tables of literal inputs and expected
 * results. Several tables feed mapAtspiNode, and each looks at its own part of the AxMapped that
 * comes back: roles, naming texts, or actions and value source. The remaining tests call the
 * smaller helpers directly, for window presentation, key bindings, interface names and extents. A
 * row sets just the facts that matter to it and leaves the others at their defaults, so a new row
 * should name whatever it depends on. The tests share no state and can run in any order.
 */
#include "platform/accessibility/linux/AtspiMapping.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv::platform {
namespace {

// AT-SPI states are numbers, not masks, so each becomes a position in a 64-bit set. The 1 is
// widened before the shift because some states are numbered past 31, where shifting a plain int
// would be undefined.
uint64_t bit(AtspiStateType s) {
    return uint64_t(1) << unsigned(s);
}
using Opt = std::optional<std::string>;

// An expected {} is an absent optional, which differs from an empty string: the unknown and
// invalid roles must yield no role, subrole or description whatsoever.
TEST(AtspiMappingTest, RolesSubrolesAndRoleDescriptions) {
    struct Case {
        const char* name;
        AtspiFacts facts;
        Opt role, subrole, roleDescription;
    };
    // The role alone does not settle what a menu is. With a menu bar as parent it must read as
    // AXMenuBarItem, while the row that names no parent expects AXMenu.
    AtspiFacts menuUnderBar{.role = ATSPI_ROLE_MENU, .parentRole = ATSPI_ROLE_MENU_BAR};
    // A combo box counts as editable in two ways: through a child that is an entry, as here, or
    // through its own EDITABLE state, which has a row of its own. Both must end as AXComboBox, and
    // neither fact present gives AXPopUpButton.
    AtspiFacts editableCombo{.role = ATSPI_ROLE_COMBO_BOX, .hasEditableChild = true};
    // Many rows differ from a neighbour by one fact, which shows what decides the result.
    // ATSPI_ROLE_TEXT is AXStaticText without states, AXTextField with EDITABLE, and AXTextArea
    // with MULTI_LINE and EDITABLE. A dialog turns from AXWindow into AXSheet, and loses its
    // subrole, once MODAL is set. A role with no mapping of its own, such as MATH, falls back to
    // AXGroup instead of vanishing like an unknown one.
    const Case cases[] = {
        {"push button", {.role = ATSPI_ROLE_PUSH_BUTTON}, "AXButton", {}, "button"},
        {"web document", {.role = ATSPI_ROLE_DOCUMENT_WEB}, "AXWebArea", {}, "HTML content"},
        {"panel is a group", {.role = ATSPI_ROLE_PANEL}, "AXGroup", {}, "group"},
        {"section is a group", {.role = ATSPI_ROLE_SECTION}, "AXGroup", {}, "group"},
        {"frame", {.role = ATSPI_ROLE_FRAME}, "AXWindow", "AXStandardWindow", "standard window"},
        {"dialog", {.role = ATSPI_ROLE_DIALOG}, "AXWindow", "AXDialog", "dialog"},
        {"modal dialog",
         {.role = ATSPI_ROLE_DIALOG, .states = bit(ATSPI_STATE_MODAL)},
         "AXSheet",
         {},
         "sheet"},
        {"alert", {.role = ATSPI_ROLE_ALERT}, "AXSheet", {}, "sheet"},
        {"single-line entry",
         {.role = ATSPI_ROLE_ENTRY, .states = bit(ATSPI_STATE_SINGLE_LINE)},
         "AXTextField",
         {},
         "text field"},
        {"multi-line text",
         {.role = ATSPI_ROLE_TEXT, .states = bit(ATSPI_STATE_MULTI_LINE) | bit(ATSPI_STATE_EDITABLE)},
         "AXTextArea",
         {},
         "textarea"},
        {"text that cannot be edited: a page's list marker",
         {.role = ATSPI_ROLE_TEXT},
         "AXStaticText",
         {},
         "text"},
        {"editable text",
         {.role = ATSPI_ROLE_TEXT, .states = bit(ATSPI_STATE_EDITABLE)},
         "AXTextField",
         {},
         "text field"},
        {"password",
         {.role = ATSPI_ROLE_PASSWORD_TEXT},
         "AXTextField",
         "AXSecureTextField",
         "secure text field"},
        {"page tab", {.role = ATSPI_ROLE_PAGE_TAB}, "AXRadioButton", "AXTabButton", "tab"},
        {"column header", {.role = ATSPI_ROLE_COLUMN_HEADER}, "AXButton", "AXSortButton", "sort button"},
        {"toggle button", {.role = ATSPI_ROLE_TOGGLE_BUTTON}, "AXCheckBox", "AXToggle", "toggle button"},
        {"label", {.role = ATSPI_ROLE_LABEL}, "AXStaticText", {}, "text"},
        {"link", {.role = ATSPI_ROLE_LINK}, "AXLink", {}, "link"},
        {"menu under a menu bar", menuUnderBar, "AXMenuBarItem", {}, "menu bar item"},
        {"menu elsewhere", {.role = ATSPI_ROLE_MENU}, "AXMenu", {}, "menu"},
        {"combo box without entry", {.role = ATSPI_ROLE_COMBO_BOX}, "AXPopUpButton", {}, "pop up button"},
        {"combo box with entry", editableCombo, "AXComboBox", {}, "combo box"},
        {"combo box that is an entry itself",
         {.role = ATSPI_ROLE_COMBO_BOX, .states = bit(ATSPI_STATE_EDITABLE)},
         "AXComboBox",
         {},
         "combo box"},
        {"spin button", {.role = ATSPI_ROLE_SPIN_BUTTON}, "AXIncrementor", {}, "stepper"},
        {"list item", {.role = ATSPI_ROLE_LIST_ITEM}, "AXGroup", {}, "group"},
        {"list item one selects",
         {.role = ATSPI_ROLE_LIST_ITEM, .states = bit(ATSPI_STATE_SELECTABLE)},
         "AXGroup",
         "AXListItem",
         "group"},
        {"unknown role", {.role = ATSPI_ROLE_UNKNOWN}, {}, {}, {}},
        {"invalid role", {.role = ATSPI_ROLE_INVALID}, {}, {}, {}},
        {"unmapped role reads as group", {.role = ATSPI_ROLE_MATH}, "AXGroup", {}, "group"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to each failure below. The checks are EXPECTs, so one bad row does
        // not hide the others.
        SCOPED_TRACE(c.name);
        AxMapped m = mapAtspiNode(c.facts);
        EXPECT_EQ(m.role, c.role);
        EXPECT_EQ(m.subrole, c.subrole);
        EXPECT_EQ(m.roleDescription, c.roleDescription);
    }
}

// A role said to be lifelong is answered from facts read earlier: whatever else about the node
// changes since (its states but one-line or many, what its parent is, what it holds), its AX role
// must read the same.
TEST(AtspiMappingTest, ALifelongRoleIgnoresWhatCanChange) {
    // Each entry is a mask laid over the baseline states. MULTI_LINE is left out on purpose: it
    // may take part in the answer, so it belongs to the baseline and not to what changes.
    const uint64_t changeable[] = {bit(ATSPI_STATE_EDITABLE), bit(ATSPI_STATE_MODAL),
                                   bit(ATSPI_STATE_CHECKED) | bit(ATSPI_STATE_SELECTED),
                                   bit(ATSPI_STATE_FOCUSED) | bit(ATSPI_STATE_EXPANDED)};
    // Walks the role numbers up to the end marker of the enum, so a role added to AT-SPI is
    // covered without an edit here.
    for (int r = 0; r < ATSPI_ROLE_LAST_DEFINED; ++r) {
        const auto role = AtspiRole(r);
        // Roles that make no such promise may change with state, parent or children, as a dialog
        // does with MODAL, so they are passed over.
        if (!axRoleIsLifelong(role))
            continue;
        // The baseline is taken once for a one-line node and once for a multi-line one, since the
        // two may differ from each other; what must not differ is a node from its own baseline.
        for (const uint64_t kind : {uint64_t(0), bit(ATSPI_STATE_MULTI_LINE)}) {
            const AxMapped plain = mapAtspiNode({.role = role, .states = kind});
            // Four masks, two parents and two answers about an editable child make 16 variants for
            // each baseline, so 32 for a lifelong role.
            for (const uint64_t states : changeable)
                for (const AtspiRole parent : {ATSPI_ROLE_INVALID, ATSPI_ROLE_MENU_BAR})
                    for (const bool editableChild : {false, true}) {
                        // The baseline states stay set under the mask. Dropping them would compare
                        // a multi-line node with a one-line one and report a change that is none.
                        const AxMapped now = mapAtspiNode({.role = role,
                                                           .states = kind | states,
                                                           .parentRole = parent,
                                                           .hasEditableChild = editableChild});
                        // There is no named row here, so the role's number in the message is what
                        // tells which role broke the promise.
                        EXPECT_EQ(now.role, plain.role) << "AT-SPI role " << r;
                        EXPECT_EQ(now.subrole, plain.subrole) << "AT-SPI role " << r;
                        EXPECT_EQ(now.roleDescription, plain.roleDescription) << "AT-SPI role " << r;
                    }
        }
    }
}

// presentedRole works before the mapping: it replaces the AT-SPI role itself, from the facts and
// the node's place in the tree, and ATSPI_ROLE_FRAME is what mapAtspiNode then reads as a window.
TEST(AtspiMappingTest, APlainContainerUnderTheApplicationIsAWindow) {
    struct Case {
        const char* name;
        AtspiFacts facts;
        TreePlace place;
        AtspiRole presented;
    };
    // Three things must hold together for the change to a frame: a plain container role, a place
    // directly under the application, and a toolkit that is not WebKitGTK. The filler rows vary
    // one of these at a time: Qt at top level becomes a frame, Qt inside a window stays a filler,
    // and WebKitGTK at top level stays one too. An empty toolkit does not block the change.
    const Case cases[] = {
        {"Qt's plain top-level widget",
         {.role = ATSPI_ROLE_FILLER, .toolkit = "Qt"},
         TreePlace::topLevel,
         ATSPI_ROLE_FRAME},
        {"a top-level panel, toolkit not yet known",
         {.role = ATSPI_ROLE_PANEL},
         TreePlace::topLevel,
         ATSPI_ROLE_FRAME},
        {"a filler inside a window",
         {.role = ATSPI_ROLE_FILLER, .toolkit = "Qt"},
         TreePlace::inside,
         ATSPI_ROLE_FILLER},
        {"a dialog stays a dialog",
         {.role = ATSPI_ROLE_DIALOG, .toolkit = "Qt"},
         TreePlace::topLevel,
         ATSPI_ROLE_DIALOG},
        {"a top-level pop-up menu stays a menu",
         {.role = ATSPI_ROLE_POPUP_MENU, .toolkit = "Qt"},
         TreePlace::topLevel,
         ATSPI_ROLE_POPUP_MENU},
        {"a web process's page under its root",
         {.role = ATSPI_ROLE_FILLER, .toolkit = "WebKitGTK"},
         TreePlace::topLevel,
         ATSPI_ROLE_FILLER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(presentedRole(c.facts, c.place), c.presented) << c.name;
        // The result is put back into the facts and asked again. A filler that became a frame must
        // stay a frame, so facts that already carry the presented role can pass through a second
        // time unharmed.
        AtspiFacts presented = c.facts;
        presented.role = presentedRole(c.facts, c.place);
        EXPECT_EQ(presentedRole(presented, c.place), presented.role) << c.name << ": presented again";
    }
}

// The role decides where a name goes: buttons, windows, links and menu items take it as title,
// while groups, entries and images take it as description. No row expects both.
TEST(AtspiMappingTest, NameIsTitleOrDescriptionNeverBoth) {
    struct Case {
        const char* name;
        AtspiFacts facts;
        Opt title, description, help;
    };
    // A label's text is its value, so a name that merely repeats it must appear nowhere else. With
    // "Hello" as both name and text, title and description stay absent.
    AtspiFacts labelSame{.role = ATSPI_ROLE_LABEL, .name = "Hello", .textContent = "Hello"};
    // Here the name says something the text does not, so it is kept, as description, and the text
    // "Hello" is left to the value.
    AtspiFacts labelOther{.role = ATSPI_ROLE_LABEL, .name = "Greeting", .textContent = "Hello"};
    // The rows on GTK type names show that two conditions are needed before a name is dropped: the
    // toolkit is "GTK" and the name has the form of a type name. "GtkEntry" is dropped under "GTK"
    // but kept under "WebKitGTK", and "Gtk entry" is kept even under "GTK". An AT-SPI description
    // goes to help, unless it equals the name.
    const Case cases[] = {
        {"button name is its title", {.role = ATSPI_ROLE_PUSH_BUTTON, .name = "OK"}, "OK", {}, {}},
        {"window name is its title",
         {.role = ATSPI_ROLE_FRAME, .name = "Fixture Window"},
         "Fixture Window",
         {},
         {}},
        {"link name is its title", {.role = ATSPI_ROLE_LINK, .name = "Home"}, "Home", {}, {}},
        {"menu item name is its title", {.role = ATSPI_ROLE_MENU_ITEM, .name = "Save"}, "Save", {}, {}},
        {"group name is its description",
         {.role = ATSPI_ROLE_PANEL, .name = "PDF document"},
         {},
         "PDF document",
         {}},
        {"entry name is its description", {.role = ATSPI_ROLE_ENTRY, .name = "Search"}, {}, "Search", {}},
        {"image name is its description", {.role = ATSPI_ROLE_IMAGE, .name = "Logo"}, {}, "Logo", {}},
        {"AT-SPI description becomes help",
         {.role = ATSPI_ROLE_PUSH_BUTTON, .name = "OK", .description = "Closes the dialog"},
         "OK",
         {},
         "Closes the dialog"},
        {"description equal to the name adds nothing",
         {.role = ATSPI_ROLE_PUSH_BUTTON, .name = "OK", .description = "OK"},
         "OK",
         {},
         {}},
        {"GTK type name counts as absent",
         {.role = ATSPI_ROLE_ENTRY, .name = "GtkEntry", .toolkit = "GTK"},
         {},
         {},
         {}},
        {"GTK type name in a title role counts as absent",
         {.role = ATSPI_ROLE_PUSH_BUTTON, .name = "GtkButton", .toolkit = "GTK"},
         {},
         {},
         {}},
        {"the same text from another toolkit is a real name",
         {.role = ATSPI_ROLE_ENTRY, .name = "GtkEntry", .toolkit = "WebKitGTK"},
         {},
         "GtkEntry",
         {}},
        {"a GTK name that is not a type name",
         {.role = ATSPI_ROLE_ENTRY, .name = "Gtk entry", .toolkit = "GTK"},
         {},
         "Gtk entry",
         {}},
        {"static text keeps its text as value only", labelSame, {}, {}, {}},
        {"static text named otherwise is described", labelOther, {}, "Greeting", {}},
        {"empty name gives nothing", {.role = ATSPI_ROLE_PUSH_BUTTON}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AxMapped m = mapAtspiNode(c.facts);
        // Absent and empty are told apart here as well: a title of "" would fail a row that
        // expects {}.
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.description, c.description);
        EXPECT_EQ(m.help, c.help);
    }
}

// Covers what can be done to a node and where its value is to be read from. Both depend on the
// role as well as on the actions the toolkit reports.
TEST(AtspiMappingTest, ActionsAndValueSources) {
    struct Case {
        const char* name;
        AtspiFacts facts;
        // Compared as an ordered list, so a row fixes the order and the absence of duplicates as
        // well as the names.
        std::vector<std::string> actions;
        AxValueSource value;
    };
    // The same kind of action can mean different things by role: "activate" on an entry gives
    // AXConfirm, and a label's "menu.popup" gives nothing. Several press-like actions collapse
    // into one AXPress, and capitals do not matter. Some results need no reported action: AXRaise
    // comes from the window roles, and a slider's steps from the kAtspiValue interface bit,
    // without which the slider has no actions yet still a number as value source.
    const Case cases[] = {
        {"click is press",
         {.role = ATSPI_ROLE_PUSH_BUTTON, .atspiActions = {"click"}},
         {"AXPress"},
         AxValueSource::none},
        {"first press-like action wins",
         {.role = ATSPI_ROLE_PUSH_BUTTON, .atspiActions = {"press", "release", "click"}},
         {"AXPress"},
         AxValueSource::none},
        {"Qt's tab: its actions named in capitals",
         {.role = ATSPI_ROLE_PAGE_TAB, .atspiActions = {"Press", "ShowMenu"}},
         {"AXPress", "AXShowMenu"},
         AxValueSource::checked},
        {"activate on an entry confirms",
         {.role = ATSPI_ROLE_ENTRY, .atspiActions = {"activate"}},
         {"AXConfirm"},
         AxValueSource::text},
        {"label menus are not offered",
         {.role = ATSPI_ROLE_LABEL, .atspiActions = {"menu.popup", "clipboard.copy"}},
         {},
         AxValueSource::text},
        {"show menu elsewhere",
         {.role = ATSPI_ROLE_PANEL, .atspiActions = {"showmenu"}},
         {"AXShowMenu"},
         AxValueSource::none},
        {"select is pick",
         {.role = ATSPI_ROLE_LIST_ITEM, .atspiActions = {"select"}},
         {"AXPick"},
         AxValueSource::none},
        {"toggle on a check box",
         {.role = ATSPI_ROLE_CHECK_BOX, .atspiActions = {"toggle"}},
         {"AXPress"},
         AxValueSource::checked},
        {"slider steps",
         {.role = ATSPI_ROLE_SLIDER, .interfaces = kAtspiValue},
         {"AXIncrement", "AXDecrement"},
         AxValueSource::number},
        {"slider without Value interface", {.role = ATSPI_ROLE_SLIDER}, {}, AxValueSource::number},
        {"password never exposes a value", {.role = ATSPI_ROLE_PASSWORD_TEXT}, {}, AxValueSource::secret},
        {"windows raise through the window manager",
         {.role = ATSPI_ROLE_FRAME},
         {"AXRaise"},
         AxValueSource::none},
        {"dialogs too", {.role = ATSPI_ROLE_DIALOG}, {"AXRaise"}, AxValueSource::none},
        {"unknown actions are left out",
         {.role = ATSPI_ROLE_PUSH_BUTTON, .atspiActions = {"frobnicate"}},
         {},
         AxValueSource::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AxMapped m = mapAtspiNode(c.facts);
        std::vector<std::string> names;
        // Only names are compared in the table; the index each action carries is checked once,
        // after the loop.
        for (const auto& a : m.actions)
            names.push_back(a.name);
        EXPECT_EQ(names, c.actions);
        EXPECT_EQ(m.value, c.value);
    }
    // The AT-SPI index of a mapped action is kept for performing it.
    AxMapped m = mapAtspiNode({.role = ATSPI_ROLE_PUSH_BUTTON, .atspiActions = {"release", "click"}});
    // Fatal on failure because the next line reads element 0. "release" is not mapped, so "click"
    // is the first mapped action while its place in the toolkit's list is 1. Performing by
    // position in the mapped list would trigger "release".
    ASSERT_EQ(m.actions.size(), 1u);
    EXPECT_EQ(m.actions[0].atspiIndex, 1);
}

// A binding may be a bare accelerator or three parts split by semicolons: mnemonic, path,
// shortcut. Only the last part counts, so "s;<Alt>f:s;<Control>s" gives "S" and the Alt of the
// path leaves no trace.
TEST(AtspiMappingTest, MenuShortcutsFromKeyBindings) {
    struct Case {
        const char* binding;
        std::optional<MenuShortcut> expected;
    };
    // The modifier bits, read off the rows: 1 for Shift, 2 for Alt, 4 for Super, and 8 when
    // Control is missing. <Shift>F5 is thus 1 | 8 = 9 with an empty character, and <Super>space is
    // 4 | 8 = 12 with " ". Letters come back in upper case, and key names such as "plus" become
    // the character they type.
    const Case cases[] = {
        // Control is the reference platform's Command: no "no Command" bit.
        {"s;<Alt>f:s;<Control>s", MenuShortcut{"S", 0}},
        {"<Control>s", MenuShortcut{"S", 0}},
        {"<Primary>q", MenuShortcut{"Q", 0}},
        {"<Control><Shift>z", MenuShortcut{"Z", 1}},
        {"<Ctrl><Alt>t", MenuShortcut{"T", 2}},
        {";;<Shift>F5", MenuShortcut{"", 1 | 8}}, // a key without a character, and no Command
        {"<Super>space", MenuShortcut{" ", 4 | 8}},
        {"<Control>plus", MenuShortcut{"+", 0}},
        {"s", std::nullopt},           // a mnemonic alone
        {"s;<Alt>f:s;", std::nullopt}, // no shortcut part
        {"", std::nullopt},
        {"<Control>", std::nullopt},     // modifiers without a key
        {"<Control", std::nullopt},      // malformed
        {"<Hyperdrive>x", std::nullopt}, // unknown modifier
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding);
        auto got = parseKeyBinding(c.binding);
        // Once presence matches, a result in got means c.expected can be dereferenced too. The
        // assertion is fatal, so a mismatch ends the test and the later rows do not run.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->character, c.expected->character);
            EXPECT_EQ(got->modifiers, c.expected->modifiers);
        }
    }
}

// Names are matched in their full D-Bus form. An unknown interface gives 0, which changes nothing
// when OR-ed into a set of bits.
TEST(AtspiMappingTest, InterfaceNames) {
    EXPECT_EQ(atspiInterfaceBit("org.a11y.atspi.Component"), kAtspiComponent);
    EXPECT_EQ(atspiInterfaceBit("org.a11y.atspi.EditableText"), kAtspiEditableText);
    EXPECT_EQ(atspiInterfaceBit("org.a11y.atspi.Nothing"), 0u);
}

// Toolkits report placeholder extents for things that are not on show; these must come out as no
// frame, not as a rectangle far away.
TEST(AtspiMappingTest, ExtentsBecomeAFrameOnlyWhenLaidOut) {
    struct Case {
        const char* name;
        int32_t x, y, width, height;
        std::optional<Rect> frame;
    };
    // Lies ten above the smallest int32_t, so a row passes only if a whole band near the minimum
    // is refused, not just the minimum itself.
    constexpr int32_t nearMin = std::numeric_limits<int32_t>::min() + 10;
    // A negative position is valid, as for a window partly left of the screen, and so is a size of
    // zero. A negative width or height is refused, even when the other one is good, and so is a
    // coordinate near the minimum on either axis.
    const Case cases[] = {
        {"laid out", 10, 20, 30, 40, Rect(10, 20, 30, 40)},
        {"left of or above the screen", -50, -5, 30, 40, Rect(-50, -5, 30, 40)},
        {"empty but placed", 10, 20, 0, 0, Rect(10, 20, 0, 0)},
        {"never allocated", -1, -1, -1, -1, std::nullopt},
        {"negative width only", 10, 20, -1, 40, std::nullopt},
        {"negative height only", 10, 20, 30, -1, std::nullopt},
        {"scrolled-out row", nearMin, 20, 30, 40, std::nullopt},
        {"scrolled-out row, vertically", 10, nearMin, 30, 40, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameFromExtents(c.x, c.y, c.width, c.height), c.frame);
    }
}

} // namespace
} // namespace kv::platform
