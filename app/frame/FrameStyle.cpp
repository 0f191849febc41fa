/*
 * Holds the frame's CSS as one string and hands it to the shared style sheet helper. A widget
 * takes up a rule by adding the matching class to its style context, so renaming a class here
 * means renaming it where widgets add it.
 */
#include "app/frame/FrameStyle.h"

#include "app/ui/ViewStyleSheet.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {

namespace {

// The kv_ colours are looked up by name and none is defined here, so another style sheet on the
// screen must supply them. In a chip the gradient lies behind the label's own background and shows
// through the padding as a rim of 2px at the sides and bottom, with none at the top.
constexpr const char* frameCss = R"css(
.kv-window-background { background-color: @kv_window_background; }
.kv-page-frame { border-radius: 6px; background-color: @kv_window_background;
                 box-shadow: 0 0 4px @kv_webview_shadow; }
.kv-page-frame.outlined { box-shadow: none; border: 1px solid alpha(gray, 0.3); }
.kv-find-bar { background-color: @kv_window_background; border-radius: 10px; padding: 0 10px; }
.kv-find-bar entry { border: none; box-shadow: none; background: none; min-height: 44px; }
.kv-find-counter { font-size: smaller; }
.kv-error-panel { background-color: @kv_window_background; }
.kv-error-panel label { font-size: 1.4em; }
.kv-title-strip { background-color: @kv_window_background; }
.kv-title-divider { background-color: alpha(@kv_icon_tint, 0.6); border-radius: 0.5px; }
.kv-chip { border-radius: 12px; padding: 0 2px 2px 2px;
           background-image: linear-gradient(to right, @kv_gradient_brand_1, @kv_gradient_brand_2,
                                             @kv_gradient_brand_3); }
.kv-chip > label { background-color: @kv_chat_textfield_background; border-radius: 12px;
                   padding: 18px 13px; }
.kv-quick-tab { border-radius: 6px; }
.kv-sidebar { border-radius: 6px; }
.kv-quick-tab.selected { background-color: @kv_tab_selected_background;
                         border-left: 2px solid @kv_gradient_brand_2; }
.kv-quick-tab.hovered { background-color: alpha(@kv_tab_selected_background, 0.5); }
.kv-strip-divider { background-color: @kv_tab_foreground; min-height: 1px; }
.kv-download-status { font-size: 11px; opacity: 0.7; }
.kv-download-close { border-radius: 6px; background-color: alpha(gray, 0.3); padding: 4px; min-width: 0; min-height: 0; }
)css";

} // namespace

// MainContentView calls this at the start of its constructor, before it makes the views that use
// the classes.
void installFrameStyle() {
    addViewStyleSheet(frameCss);
}

} // namespace kv::app
