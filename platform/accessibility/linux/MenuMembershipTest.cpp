#include "platform/accessibility/linux/MenuMembership.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kv::platform {
namespace {

// A window with a menu bar: GTK's "File" title (a menu) holds its items, one of which opens a
// submenu; Qt's "Edit" title (an item) holds its pop-up menu, which holds the items. Beside the bar a
// button with a label.
TEST(MenuMembershipTest, TheItemsOfAMenuAndWhatLiesBelowThemAreInsideIt) {
    const std::map<std::string, std::pair<std::string, AtspiRole>> tree = {
        {"window", {"", ATSPI_ROLE_FRAME}},        {"bar", {"window", ATSPI_ROLE_MENU_BAR}},
        {"file", {"bar", ATSPI_ROLE_MENU}},        {"new", {"file", ATSPI_ROLE_MENU_ITEM}},
        {"export", {"file", ATSPI_ROLE_MENU}},     {"pdf", {"export", ATSPI_ROLE_MENU_ITEM}},
        {"edit", {"bar", ATSPI_ROLE_MENU_ITEM}},   {"popup", {"edit", ATSPI_ROLE_POPUP_MENU}},
        {"undo", {"popup", ATSPI_ROLE_MENU_ITEM}}, {"button", {"window", ATSPI_ROLE_PUSH_BUTTON}},
        {"label", {"button", ATSPI_ROLE_LABEL}},
    };
    const auto handle = [](const std::string& id) { return NodeHandle(":1.5", "/" + id); };
    MenuMembership menus([&](const NodeHandle& node) -> std::optional<MenuMembership::Known> {
        const auto it = tree.find(node.path().substr(1));
        if (it == tree.end())
            return std::nullopt;
        return MenuMembership::Known{it->second.first.empty() ? NodeHandle() : handle(it->second.first),
                                     it->second.second};
    });
    struct Case {
        const char* node;
        bool inside;
    };
    // In an order that meets kept answers both ways.
    const Case cases[] = {{"pdf", true},    {"export", true},  {"new", true},     {"file", false},
                          {"bar", false},   {"undo", true},    {"popup", true},   {"edit", false},
                          {"label", false}, {"button", false}, {"window", false}, {"unknown", false}};
    for (const Case& c : cases)
        EXPECT_EQ(menus.insideMenu(handle(c.node)), c.inside) << c.node;
}

} // namespace
} // namespace kv::platform
