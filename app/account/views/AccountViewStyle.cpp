/*
 * Holds the account views' look as one GTK CSS text and hands it to addViewStyleSheet. The rules
 * match only widgets that carry the kv- classes, so a view gets its look by adding the class names
 * used here. Colours written with @ are looked up by name when the style is resolved and are not
 * defined in this text, so the sheet depends on another one defining them.
 */
#include "app/account/views/AccountViewStyle.h"

#include "app/ui/ViewStyleSheet.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {

namespace {

// Button rules name :hover beside the plain state so that a theme's hover background or shadow
// does not show through. Where two rules match, the more specific one wins, then the later: the
// Save label stays white inside a card because its selector names two elements and a class,
// against one of each in the card's label rule. The card's outline is an outer box with 1px
// padding.
constexpr const char* css = R"css(
.kv-quick-settings { padding: 12px; border-radius: 10px; }
.kv-quick-settings .kv-headline { font-weight: bold; font-size: 13px; }
.kv-quick-settings .kv-subheadline { font-size: 11px; }
button.kv-account-action, button.kv-account-action:hover {
    background-image: none; border: none; box-shadow: none;
    background-color: alpha(gray, 0.1); border-radius: 8px; padding: 10px 20px;
}
button.kv-account-action:hover { background-color: alpha(gray, 0.2); }
button.kv-swatch, button.kv-swatch:hover, button.kv-swatch:active {
    background: none; border: none; box-shadow: none; padding: 0;
}
.kv-badge-letter { font-weight: bold; font-size: 13px; color: gray; }
.kv-badge-letter.dark { color: #ffffff; }
.kv-memo-notice { font-size: 12px; }
.kv-new-memo { padding: 10px 10px 10px 12px; border-radius: 6px; }
.kv-new-memo.hovered { background-color: alpha(@kv_tab_selected_background, 0.5); }
.kv-new-memo label, .kv-new-memo image { color: @kv_tab_foreground; }
.kv-memo-card-border { background-color: @kv_memo_border; border-radius: 12px; padding: 1px; }
.kv-memo-card { background-color: @kv_memo_background; border-radius: 12px; padding: 9px; }
.kv-memo-card label, .kv-memo-card entry, .kv-memo-card textview, .kv-memo-card text {
    color: @kv_memo_foreground; font-size: 13px;
}
.kv-memo-card entry.kv-memo-key { font-weight: 500; }
.kv-memo-card entry:disabled { background: none; border-color: transparent; box-shadow: none; }
.kv-memo-card label.kv-memo-source { font-size: 10px; font-weight: bold; opacity: 0.6; }
.kv-memo-card label.kv-memo-time { font-size: 10px; opacity: 0.6; }
button.kv-memo-save, button.kv-memo-save:hover {
    background-image: none; box-shadow: none; border: none;
    background-color: @kv_kevolta_blue; border-radius: 8px; padding: 5px 8px;
}
button.kv-memo-save label { color: #ffffff; font-size: 13px; }
button.kv-memo-discard, button.kv-memo-discard:hover {
    background-image: none; box-shadow: none; background-color: transparent;
    border: 1px solid @kv_memo_border; border-radius: 8px; padding: 5px 8px;
}
button.kv-memo-discard label { color: @kv_memo_foreground; font-size: 13px; }
button.kv-eye, button.kv-eye:hover { background: none; border: none; box-shadow: none; padding: 0; }
.kv-settings-sheet { padding: 12px; border-radius: 12px; }
.kv-settings-title { font-size: 17px; font-weight: bold; }
.kv-settings-row { color: gray; }
button.kv-verify { border-radius: 8px; }
)css";

} // namespace

void installAccountViewStyle() {
    addViewStyleSheet(css);
}

} // namespace kv::app
