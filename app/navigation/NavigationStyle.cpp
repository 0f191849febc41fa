/*
 * Supplies the look the navigation rows share: a CSS text handed to addViewStyleSheet, and helpers
 * that build icons and switch style classes. A view calls installNavigationStyle in its
 * constructor and puts the kv- classes on its widgets. State such as hovered or selected is a
 * second class on the same widget, toggled through setStyleClass, so that the rules do the
 * repainting. The icon helpers return managed widgets, which belong to the container they are
 * packed into.
 */
#include "app/navigation/NavigationStyle.h"

#include "app/ui/ViewStyleSheet.h"

#include "app/ui/AssetCatalogue.h"
#include "app/ui/FaviconImage.h"
#include "app/ui/SymbolIcons.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {
namespace {

// The order of the rules matters: .selected and .hovered weigh the same, so on a row that carries
// both the later .hovered rule wins and the full fill drops to half opacity.
constexpr const char* kNavigationCss = R"css(
.kv-url-bar { border-radius: 6px; background-color: rgba(142, 142, 147, 0.1); }
.kv-url-bar.dark { background-color: @kv_quick_bar_background; }
.kv-url-bar entry, .kv-url-bar entry:focus {
  background: transparent; border: none; box-shadow: none; padding: 0; min-height: 0;
  color: @kv_quick_bar_foreground;
}
.kv-url-bar image { color: @kv_quick_bar_foreground; }

.kv-tab-edge { border-radius: 6px; }
.kv-tab-edge.selected {
  background-image: linear-gradient(to bottom, @kv_gradient_brand_1, @kv_gradient_brand_2, @kv_gradient_brand_3);
}
.kv-tab-row { border-radius: 6px; }
.kv-tab-row.selected { background-color: @kv_tab_selected_background; }
.kv-tab-row.hovered { background-color: alpha(@kv_tab_selected_background, 0.5); }
.kv-tab-row label.kv-tab-title, .kv-new-tab label, .kv-new-tab image { color: @kv_tab_foreground; }
.kv-new-tab { border-radius: 6px; }
.kv-new-tab.hovered { background-color: alpha(@kv_tab_selected_background, 0.5); }
button.kv-tab-close, button.kv-tab-fold, button.kv-tab-clear {
  padding: 4px; min-width: 0; min-height: 0; border: none; box-shadow: none; background: none;
  border-radius: 6px;
}
button.kv-tab-close:hover { background-color: rgba(142, 142, 147, 0.3); }
button.kv-tab-clear { padding: 0 6px; border-radius: 10px; background-color: @theme_base_color; }
@keyframes kv-agent-turn { from { -gtk-icon-transform: rotate(0turn); } to { -gtk-icon-transform: rotate(1turn); } }
.kv-agent-arrow { animation: kv-agent-turn 2s linear infinite; }

.kv-quick-jump { border-radius: 12px; background-color: alpha(@kv_chat_text_field_background, 0.5); }
.kv-quick-jump-field { border-radius: 12px; background-color: @kv_chat_text_field_background; }
.kv-quick-jump-row { border-radius: 6px; }
.kv-quick-jump-row.selected { background-color: @kv_tab_selected_background; }
.kv-quick-jump-row.hovered { background-color: alpha(@kv_tab_selected_background, 0.5); }
.kv-quick-jump-row label.kv-tab-title { color: @kv_tab_foreground; }
.kv-quick-jump-arrow { padding: 5px; color: #ffffff; }
.kv-quick-jump scrolledwindow, .kv-quick-jump viewport { background: transparent; border: none; }

.kv-tab-card { border-radius: 10px; }
.kv-tab-card.mini { border-radius: 6px; }
.kv-tab-card.hovered { background-color: rgba(128, 128, 128, 0.1); }
.kv-tab-card label.kv-card-title { color: @kv_chat_text_field_foreground; font-weight: bold; }
)css";

} // namespace

void installNavigationStyle() {
    addViewStyleSheet(kNavigationCss);
}

// A symbol without an icon name falls back to "image-missing", so the caller gets a widget in
// either case and need not check for null.
Gtk::Image* symbolImage(std::string_view symbol, int pixels) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(std::string(iconNameForSymbol(symbol).value_or("image-missing")),
                              Gtk::ICON_SIZE_MENU);
    // The pixel size overrides the menu size passed above, which has no say in the drawn size.
    image->set_pixel_size(pixels);
    return image;
}

// May return nullptr, so callers must check the result before packing it.
Gtk::Widget* tabIconWidget(TabIcon icon, const BrowserTab& tab) {
    switch (icon) {
    case TabIcon::favicon:
        return Gtk::make_managed<FaviconImage>(tab.faviconUrl.get());
    case TabIcon::logo: {
        auto* image = Gtk::make_managed<Gtk::Image>();
        try {
            image->set(Gdk::Pixbuf::create_from_resource(resourcePath(NamedImage::logo), kFaviconSide,
                                                         kFaviconSide, false));
        } catch (const Glib::Error&) {
            // If the logo cannot be loaded, an empty image of the same size takes its place and
            // the title beside it does not shift.
            image->set_size_request(kFaviconSide, kFaviconSide);
        }
        return image;
    }
    case TabIcon::none:
        break;
    }
    return nullptr;
}

// Adding a class that is already there, or removing one that is not, changes nothing in GTK, so
// callers may repeat a state freely.
void setStyleClass(Gtk::Widget& widget, const char* name, bool on) {
    auto context = widget.get_style_context();
    if (on)
        context->add_class(name);
    else
        context->remove_class(name);
}

} // namespace kv::app
