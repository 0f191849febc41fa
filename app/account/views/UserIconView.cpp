#include "app/account/views/UserIconView.h"

#include "app/account/views/AccountViewStyle.h"
#include "app/account/views/QuickSettingsView.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/Appearance.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/RemoteImageView.h"

#include <glibmm/main.h>
#include <glibmm/ustring.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <cmath>

namespace kv::app {

namespace {

// An event box that clips what it draws to the circle inscribed in it.
class CircleClip : public Gtk::EventBox {
protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
        cr->clip();
        return Gtk::EventBox::on_draw(cr);
    }
};

Gtk::Widget* scaledToFit(const Glib::RefPtr<Gdk::Pixbuf>& image, int side) {
    const double scale = std::min(double(side) / image->get_width(), double(side) / image->get_height());
    auto* view = Gtk::make_managed<Gtk::Image>(
        image->scale_simple(std::max(1, int(image->get_width() * scale)),
                            std::max(1, int(image->get_height() * scale)), Gdk::INTERP_BILINEAR));
    view->set_size_request(side, side);
    return view;
}

} // namespace

BadgeContent badgeContent(const std::optional<KevoltaUser>& user) {
    if (!user)
        return BadgeContent::signedOutButton;
    if (user->picture && isFetchableImageUrl(*user->picture))
        return BadgeContent::picture;
    if (user->name)
        return BadgeContent::initial;
    return BadgeContent::personButton;
}

std::string badgeInitial(const std::string& name) {
    const Glib::ustring text(name);
    return text.empty() ? std::string() : text.substr(0, 1).raw();
}

UserIconView::UserIconView(QuickSettingsServices& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services) {
    installAccountViewStyle();
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    popover_.set_relative_to(*this);
    popover_.set_position(Gtk::POS_TOP); // above the badge: the arrow sits on its bottom edge
    popover_.set_modal(true);
    popover_.signal_closed().connect(sigc::mem_fun(*this, &UserIconView::onClosed));
    // The bubble fades out after it closes: the panel stays in it until it has gone from the screen,
    // so it never shows empty.
    popover_.signal_hide().connect(
        [this] { Glib::signal_idle().connect_once(sigc::mem_fun(*this, &UserIconView::dropPanel)); });
    userConnection_ = services_.account.user().changed().connect([this](const auto&) {
        // The change may come from inside the popover's own handler: redraw the badge afterwards.
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &UserIconView::build));
    });
    build();
}

UserIconView::~UserIconView() {
    userConnection_.disconnect();
    popover_.popdown();
    panel_.reset();
}

void UserIconView::build() {
    delete shown_;
    shown_ = nullptr;
    const auto& user = services_.account.user().get();
    switch (badgeContent(user)) {
    case BadgeContent::signedOutButton:
        shown_ = &buttonBadge("person.crop.circle.badge.questionmark");
        break;
    case BadgeContent::picture:
        shown_ = &pictureBadge(*user->picture);
        break;
    case BadgeContent::initial:
        shown_ = &initialBadge(*user->name);
        break;
    case BadgeContent::personButton:
        shown_ = &buttonBadge("person.circle.fill");
        break;
    }
    pack_start(*shown_, Gtk::PACK_SHRINK);
    shown_->show_all();
}

Gtk::Widget& UserIconView::buttonBadge(const char* symbol) {
    auto* button = Gtk::make_managed<KevoltaButton>(KevoltaButton::Options{
        .style = KevoltaButton::Style::ghost,
        .size = KevoltaButton::Size::small,
        .systemImageName = symbol,
        .action = [this] { toggle(); },
    });
    setAccessibleName(*button, "Account");
    return *button;
}

Gtk::Widget& UserIconView::pictureBadge(const std::string& url) {
    auto* clip = Gtk::make_managed<CircleClip>();
    clip->set_size_request(side, side);
    auto* image = Gtk::make_managed<RemoteImageView>(
        url, RemoteImageBuilders{
                 .content = [](const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) { return scaledToFit(pixbuf, side); },
                 .placeholder = [] { return scaledSpinner(side, 0.6); },
             });
    clip->add(*image);
    setAccessibleName(*clip, "Account");
    clip->signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->type == GDK_BUTTON_PRESS && event->button == 1)
            toggle();
        return true;
    });
    return *clip;
}

Gtk::Widget& UserIconView::initialBadge(const std::string& name) {
    auto* box = Gtk::make_managed<Gtk::EventBox>();
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* circle = Gtk::make_managed<Gtk::DrawingArea>();
    circle->set_size_request(side, side);
    circle->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgba(0.5, 0.5, 0.5, 0.3);
        cr->arc(side / 2.0, side / 2.0, side / 2.0, 0, 2 * M_PI);
        cr->fill();
        return true;
    });
    auto* letter = Gtk::make_managed<Gtk::Label>(badgeInitial(name));
    letter->get_style_context()->add_class("kv-badge-letter");
    if (services_.appearance.current() == Appearance::dark)
        letter->get_style_context()->add_class("dark");
    letter->set_halign(Gtk::ALIGN_CENTER);
    letter->set_valign(Gtk::ALIGN_CENTER);
    overlay->add(*circle);
    overlay->add_overlay(*letter);
    box->add(*overlay);
    box->signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->type == GDK_BUTTON_PRESS && event->button == 1)
            toggle();
        return true;
    });
    return *box;
}

void UserIconView::toggle() {
    if (showPopover_) {
        popover_.popdown();
        return;
    }
    // A click on the badge while the popover is open first dismisses the popover; the same click
    // then reaching the badge must not open it again.
    constexpr gint64 sameClick = 300 * 1000;
    if (closedAt_ != 0 && g_get_monotonic_time() - closedAt_ < sameClick)
        return;
    open();
}

void UserIconView::open() {
    showPopover_ = true;
    panel_ = std::make_unique<QuickSettingsView>(services_);
    popover_.add(*panel_);
    panel_->show();
    popover_.popup();
}

void UserIconView::onClosed() {
    showPopover_ = false;
    closedAt_ = g_get_monotonic_time();
}

// The panel lives for one opening only.
void UserIconView::dropPanel() {
    if (showPopover_ || !panel_ || popover_.get_visible())
        return;
    popover_.remove();
    panel_.reset();
}

} // namespace kv::app
