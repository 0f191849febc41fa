#include "app/account/views/ThemeSwatch.h"

#include "app/ui/AccessibleNames.h"
#include "app/ui/Appearance.h"
#include "app/ui/SymbolIcons.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbuf.h>

#include <cmath>

namespace kv::app {

std::string ThemeSwatch::displayName(Theme theme) {
    std::string name(toString(theme));
    if (!name.empty())
        name[0] = char(name[0] - 'a' + 'A');
    return name;
}

ThemeSwatch::ThemeSwatch(Theme theme, AppearanceSource& appearance, std::function<void(Theme)> onChoose)
    : theme_(theme), appearance_(appearance), onChoose_(std::move(onChoose)) {
    get_style_context()->add_class("kv-swatch");
    set_relief(Gtk::RELIEF_NONE);
    area_.set_size_request(frameSide, frameSide);
    area_.signal_draw().connect(sigc::mem_fun(*this, &ThemeSwatch::draw));
    add(area_);
    area_.show();
    setAccessibleName(*this, displayName(theme));
}

void ThemeSwatch::setCurrent(bool current) {
    if (current_ == current)
        return;
    current_ = current;
    area_.queue_draw();
}

void ThemeSwatch::on_clicked() {
    Gtk::Button::on_clicked();
    if (onChoose_)
        onChoose_(theme_);
}

bool ThemeSwatch::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double centre = frameSide / 2.0;
    const double radius = pictureSide / 2.0;
    if (auto picture = themePicture(theme_, appearance_.current())) {
        registerKitIcons();
        try {
            auto pixbuf =
                Gdk::Pixbuf::create_from_resource(resourcePath(*picture), pictureSide, pictureSide, false);
            cr->save();
            cr->arc(centre, centre, radius, 0, 2 * M_PI);
            cr->clip();
            Gdk::Cairo::set_source_pixbuf(cr, pixbuf, centre - radius, centre - radius);
            cr->paint();
            cr->restore();
        } catch (const Glib::Error&) {
            // A picture the resource lacks shows as an empty circle.
        }
    }
    cr->set_source_rgba(0.5, 0.5, 0.5, 0.2);
    cr->set_line_width(2);
    cr->arc(centre, centre, radius - 1, 0, 2 * M_PI);
    cr->stroke();
    if (current_) {
        cr->set_source_rgba(0.0, 0.48, 1.0, 1.0);
        cr->set_line_width(4);
        cr->arc(centre, centre, frameSide / 2.0 - 2, 0, 2 * M_PI);
        cr->stroke();
    }
    return true;
}

} // namespace kv::app
