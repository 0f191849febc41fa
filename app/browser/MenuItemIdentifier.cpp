/*
 * Converts menu item identifiers to and from their prefixed text, and decides whether a context
 * menu entry stays, goes or gets a shorter title. Both conversions draw on the caseNames table, so
 * they cannot drift apart. decideMenuItem() settles removals by identifier alone, then renames by
 * identifier and title together, and keeps whatever is left.
 */
#include "app/browser/MenuItemIdentifier.h"

#include <array>
#include <cctype>
#include <tuple>
#include <utility>

namespace kv::app {
namespace {

using Row = std::pair<MenuItemIdentifier, std::string_view>;
// A new enum case needs a row here and a higher count. Too many rows fail to compile, while a
// missing row makes toString() return an empty string for that case.
constexpr std::array<Row, 24> caseNames{{
    {MenuItemIdentifier::copy, "copy"},
    {MenuItemIdentifier::copyImage, "copyImage"},
    {MenuItemIdentifier::copyLink, "copyLink"},
    {MenuItemIdentifier::copyMediaLink, "copyMediaLink"},
    {MenuItemIdentifier::downloadImage, "downloadImage"},
    {MenuItemIdentifier::downloadLinkedFile, "downloadLinkedFile"},
    {MenuItemIdentifier::downloadMedia, "downloadMedia"},
    {MenuItemIdentifier::goBack, "goBack"},
    {MenuItemIdentifier::goForward, "goForward"},
    {MenuItemIdentifier::inspectElement, "inspectElement"},
    {MenuItemIdentifier::lookUp, "lookUp"},
    {MenuItemIdentifier::openFrameInNewWindow, "openFrameInNewWindow"},
    {MenuItemIdentifier::openImageInNewWindow, "openImageInNewWindow"},
    {MenuItemIdentifier::openLink, "openLink"},
    {MenuItemIdentifier::openLinkInNewWindow, "openLinkInNewWindow"},
    {MenuItemIdentifier::openMediaInNewWindow, "openMediaInNewWindow"},
    {MenuItemIdentifier::paste, "paste"},
    {MenuItemIdentifier::reload, "reload"},
    {MenuItemIdentifier::searchWeb, "searchWeb"},
    {MenuItemIdentifier::showHideMediaControls, "showHideMediaControls"},
    {MenuItemIdentifier::toggleEnhancedFullScreen, "toggleEnhancedFullScreen"},
    {MenuItemIdentifier::toggleFullScreen, "toggleFullScreen"},
    {MenuItemIdentifier::shareMenu, "shareMenu"},
    {MenuItemIdentifier::speechMenu, "speechMenu"},
}};

// Drops each underscore, so "Open _Image in New Window" compares equal to "Open Image in New
// Window".
std::string withoutMnemonics(std::string_view title) {
    std::string plain;
    for (char c : title)
        if (c != '_')
            plain.push_back(c);
    return plain;
}

} // namespace

std::string toString(MenuItemIdentifier identifier) {
    for (const auto& [id, name] : caseNames)
        if (id == identifier) {
            std::string text = "WKMenuItemIdentifier" + std::string(name);
            // The prefix length is also the index of the name's first letter, so goBack becomes
            // WKMenuItemIdentifierGoBack. The unsigned char cast keeps the argument within the
            // range toupper accepts.
            const auto first = std::string("WKMenuItemIdentifier").size();
            text[first] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[first])));
            return text;
        }
    return {};
}

std::optional<MenuItemIdentifier> menuItemIdentifierFromString(std::string_view text) {
    // Matches the full text exactly, prefix and case included: "goBack" on its own yields nullopt.
    for (const auto& [id, name] : caseNames)
        if (toString(id) == text)
            return id;
    return std::nullopt;
}

MenuItemDecision decideMenuItem(MenuItemIdentifier identifier, std::string_view title) {
    using Kind = MenuItemDecision::Kind;
    switch (identifier) {
    // These go whatever their title says, so a translated menu loses them too.
    case MenuItemIdentifier::downloadImage:
    case MenuItemIdentifier::downloadLinkedFile:
    case MenuItemIdentifier::downloadMedia:
    case MenuItemIdentifier::openLinkInNewWindow:
    case MenuItemIdentifier::shareMenu:
    case MenuItemIdentifier::toggleEnhancedFullScreen:
    case MenuItemIdentifier::toggleFullScreen:
        return {Kind::remove, {}};
    default:
        break;
    }
    static constexpr std::array<std::tuple<MenuItemIdentifier, std::string_view, std::string_view>, 3>
        renames{{
            {MenuItemIdentifier::openImageInNewWindow, "Open Image in New Window", "Open Image"},
            {MenuItemIdentifier::openMediaInNewWindow, "Open Video in New Window", "Open Video"},
            {MenuItemIdentifier::openFrameInNewWindow, "Open Frame in New Window", "Open Frame"},
        }};
    // Both identifier and title must match. An image item with a translated title falls through to
    // keep, so its wording is not replaced by English.
    for (const auto& [id, before, after] : renames)
        if (id == identifier && withoutMnemonics(title) == before)
            return {Kind::rename, std::string(after)};
    // The title is empty for keep and remove, so callers must use it for rename alone.
    return {Kind::keep, {}};
}

} // namespace kv::app
