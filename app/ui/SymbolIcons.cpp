/*
 * Turns symbol names into icon names by searching one constant table, and makes the kit's own
 * icons known to GTK. The lookup needs no GTK state and works at any time. Rows marked kit name
 * icons that the theme finds through the path registerKitIcons adds, so that call has to come
 * before such an icon is shown. The lookup returns the name alone and leaves out which source it
 * comes from.
 */
#include "app/ui/SymbolIcons.h"

#include <gtk/gtk.h>

#include <array>
#include <string>

extern "C" GResource* kv_ui_get_resource(void);

namespace kv::app {

namespace {

using enum IconSource;

// The row count is part of the type: a further row without a higher count does not compile, and a
// count set too high would add blank rows that match an empty symbol. Symbols may share an icon,
// as "square.fill" and "stop.fill" do.
constexpr std::array<SymbolIcon, 55> kSymbols{{
    {"arrow.circlepath", "view-refresh-symbolic", theme},
    {"arrow.clockwise", "view-refresh-symbolic", theme},
    {"arrow.down.left.and.arrow.up.right", "view-restore-symbolic", theme},
    {"arrow.right", "go-next-symbolic", theme},
    {"arrow.triangle.2.circlepath", "media-playlist-repeat-symbolic", theme},
    {"arrow.up", "go-up-symbolic", theme},
    {"battery.0", "battery-level-0-symbolic", theme},
    {"battery.25", "battery-level-20-symbolic", theme},
    {"battery.50", "battery-level-50-symbolic", theme},
    {"battery.75", "battery-level-70-symbolic", theme},
    {"battery.100", "battery-level-100-symbolic", theme},
    {"bookmark", "bookmark-new-symbolic", theme},
    {"bubble", "kv-bubble-symbolic", kit},
    {"checkmark", "object-select-symbolic", theme},
    {"checkmark.circle.fill", "emblem-ok-symbolic", theme},
    {"chevron.compact.down", "pan-down-symbolic", theme},
    {"chevron.compact.up", "pan-up-symbolic", theme},
    {"chevron.down", "pan-down-symbolic", theme},
    {"chevron.left", "pan-start-symbolic", theme},
    {"chevron.right", "pan-end-symbolic", theme},
    {"chevron.up", "pan-up-symbolic", theme},
    {"clipboard", "edit-paste-symbolic", theme},
    {"ellipsis.circle", "view-more-symbolic", theme},
    {"eye.fill", "view-reveal-symbolic", theme},
    {"eye.slash.fill", "view-conceal-symbolic", theme},
    {"flask", "kv-flask-symbolic", kit},
    {"hand.thumbsdown", "kv-hand-thumbsdown-symbolic", kit},
    {"hand.thumbsup", "kv-hand-thumbsup-symbolic", kit},
    {"lock.fill", "changes-prevent-symbolic", theme},
    {"magnifyingglass", "system-search-symbolic", theme},
    {"mic", "audio-input-microphone-symbolic", theme},
    {"mic.slash", "microphone-disabled-symbolic", theme},
    {"pencil", "document-edit-symbolic", theme},
    {"person.circle.fill", "avatar-default-symbolic", theme},
    {"person.crop.circle.badge.questionmark", "kv-person-question-symbolic", kit},
    {"play", "media-playback-start-symbolic", theme},
    {"plus", "list-add-symbolic", theme},
    {"plus.app", "tab-new-symbolic", theme},
    {"recordingtape.circle", "media-record-symbolic", theme},
    {"sidebar.left", "sidebar-show-symbolic", theme},
    {"square.and.arrow.down", "document-save-symbolic", theme},
    {"square.and.pencil", "document-new-symbolic", theme},
    {"square.fill", "media-playback-stop-symbolic", theme},
    {"star", "non-starred-symbolic", theme},
    {"star.fill", "starred-symbolic", theme},
    {"star.slash", "kv-star-slash-symbolic", kit},
    {"text.word.spacing", "format-justify-fill-symbolic", theme},
    {"xmark", "window-close-symbolic", theme},
    {"xmark.circle.fill", "edit-clear-symbolic", theme},
    {"stop.fill", "media-playback-stop-symbolic", theme},
    {"gearshape", "emblem-system-symbolic", theme},
    {"trash", "user-trash-symbolic", theme},
    {"doc.on.doc", "edit-copy-symbolic", theme},
    {"globe", "web-browser-symbolic", theme},
    {"speaker.wave.2", "audio-volume-high-symbolic", theme},
}};

} // namespace

// The span views an array that lives as long as the program, so callers may keep it.
std::span<const SymbolIcon> symbolIconTable() {
    return kSymbols;
}

std::optional<std::string_view> iconNameForSymbol(std::string_view symbol) {
    // Whole names are compared, capitals included, so "mic" does not stop at "mic.slash". The
    // first match wins, so a second row for the same symbol would have no effect. The result views
    // a string literal and stays valid after the call.
    for (const auto& entry : kSymbols)
        if (entry.symbol == symbol)
            return entry.iconName;
    return std::nullopt;
}

void registerKitIcons() {
    static bool done = false;
    if (done)
        return;
    // Keeps a second call from adding the same path to the theme's search list again.
    done = true;
    g_resources_register(kv_ui_get_resource());
    // GTK has a default icon theme only once it has a default screen, so the call belongs after
    // GTK has opened its display. The path is copied into a string because a string_view does not
    // promise the closing zero that the C function needs.
    if (GtkIconTheme* icons = gtk_icon_theme_get_default())
        gtk_icon_theme_add_resource_path(icons, std::string(kKitIconResourcePath).c_str());
}

} // namespace kv::app
