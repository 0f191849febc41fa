#pragma once
// The page context menu's item identifiers and how the web view rewrites the menu.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

enum class MenuItemIdentifier {
    copy,
    copyImage,
    copyLink,
    copyMediaLink,
    downloadImage,
    downloadLinkedFile,
    downloadMedia,
    goBack,
    goForward,
    inspectElement,
    lookUp,
    openFrameInNewWindow,
    openImageInNewWindow,
    openLink,
    openLinkInNewWindow,
    openMediaInNewWindow,
    paste,
    reload,
    searchWeb,
    showHideMediaControls,
    toggleEnhancedFullScreen,
    toggleFullScreen,
    shareMenu,
    speechMenu
};

// "WKMenuItemIdentifier" + the case name with a capital first letter.
std::string toString(MenuItemIdentifier identifier);
std::optional<MenuItemIdentifier> menuItemIdentifierFromString(std::string_view text);

// What becomes of one item of the page's context menu.
struct MenuItemDecision {
    enum class Kind { keep, rename, remove };
    Kind kind = Kind::keep;
    std::string title; // the new title, for rename
    bool operator==(const MenuItemDecision&) const = default;
};

// The new-window items for images, media and frames lose "in New Window" when they carry the
// engine's English title (mnemonic underscores aside); download, new-window link, share and
// full-screen items go; every other item stays.
MenuItemDecision decideMenuItem(MenuItemIdentifier identifier, std::string_view title);

} // namespace kv::app
