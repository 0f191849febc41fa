#include "app/account/views/SettingsView.h"

#include "app/account/views/APIKeySettingsView.h"
#include "app/account/views/AccountViewStyle.h"
#include "app/account/views/SearchEngineSettingsView.h"

#include "app/ui/AccessibleViewport.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/scrolledwindow.h>

namespace kv::app {

namespace {

constexpr int sheetWidth = 520;
constexpr int sheetHeight = 600;

// A section scrolls within the sheet, so that what it comes to show (Test's answer) never makes the
// window grow.
Gtk::Widget& scrolled(Gtk::Widget& section) {
    auto& scroller = *Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto& viewport = *Gtk::make_managed<AccessibleViewport>(scroller);
    viewport.set_shadow_type(Gtk::SHADOW_NONE);
    viewport.add(section);
    scroller.add(viewport);
    return scroller;
}

} // namespace

SettingsProfileRows settingsProfileRows(const std::optional<KevoltaUser>& user) {
    return {
        .name = user && user->name ? *user->name : "Unnamed user",
        .email = user ? user->email : "No email",
    };
}

SettingsView::SettingsView(SettingsSheetServices services, SettingsSection section,
                           std::function<void()> dismiss)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), account_(services.account), dismiss_(std::move(dismiss)) {
    installAccountViewStyle();
    get_style_context()->add_class("kv-settings-sheet");
    set_border_width(12);

    sections_.append_page(scrolled(accountSection(services.globals)), "Account");
    sections_.append_page(
        scrolled(*Gtk::make_managed<SearchEngineSettingsView>(SearchEngineSettingsServices{
            .settings = services.model.settings, .configuration = services.model.configuration})),
        "Browsing");
    sections_.append_page(scrolled(*Gtk::make_managed<ModelSettingsView>(std::move(services.model))),
                          "Model");
    pack_start(sections_, Gtk::PACK_EXPAND_WIDGET);

    auto& close = *Gtk::make_managed<Gtk::Button>("Close");
    close.set_halign(Gtk::ALIGN_START);
    close.signal_clicked().connect([this] {
        if (dismiss_)
            dismiss_();
    });
    pack_start(close, Gtk::PACK_SHRINK);

    userConnection_ =
        account_.user().changed().connect(sigc::hide(sigc::mem_fun(*this, &SettingsView::showProfile)));
    showProfile();
    show_all();
    // A notebook shows only a page that is visible: chosen after show_all.
    sections_.set_current_page(int(section));
}

Gtk::Box& SettingsView::accountSection(GlobalVariables& globals) {
    auto& section = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    section.set_border_width(8);
    auto& profile = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    profile.set_margin_top(8);
    profile.set_margin_bottom(8);
    auto& title = *Gtk::make_managed<Gtk::Label>("User Profile");
    title.get_style_context()->add_class("kv-settings-title");
    title.set_xalign(0);
    profile.pack_start(title, Gtk::PACK_SHRINK);
    for (auto* row : {&name_, &email_}) {
        row->set_xalign(0);
        row->get_style_context()->add_class("kv-settings-row");
        profile.pack_start(*row, Gtk::PACK_SHRINK);
    }
    section.pack_start(profile, Gtk::PACK_SHRINK);
    section.pack_start(*Gtk::make_managed<APIKeySettingsView>(globals), Gtk::PACK_EXPAND_WIDGET);
    return section;
}

SettingsSection SettingsView::section() const {
    return SettingsSection(sections_.get_current_page());
}

SettingsView::~SettingsView() {
    userConnection_.disconnect();
}

void SettingsView::showProfile() {
    const auto rows = settingsProfileRows(account_.user().get());
    name_.set_text("User Name: " + rows.name);
    email_.set_text("User Email: " + rows.email);
}

void presentSettingsSheet(Gtk::Window& parent, SettingsSheetServices services, SettingsSection section) {
    auto* dialog = new Gtk::Dialog("Settings", parent, true);
    auto closed = std::make_shared<bool>(false);
    auto close = [dialog, closed] {
        if (*closed)
            return;
        *closed = true;
        dialog->hide();
        // Deleted on the next turn: "Close" is still in its handler.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    };
    dialog->signal_delete_event().connect([close](GdkEventAny*) {
        close();
        return true;
    });
    // Once the sheet is off the screen the window it was presented over is drawn whole again, and
    // again when it has the focus back (the window manager gives it once it has taken the sheet's
    // frame away): the parts the window system reports uncovered left the page's rows under the
    // sheet's top edge with the window's background over them.
    dialog->signal_unmap_event().connect(
        [dialog](GdkEventAny*) {
            auto* under = dialog->get_transient_for();
            if (!under)
                return false;
            under->queue_draw();
            auto refocused = std::make_shared<sigc::connection>();
            *refocused = under->signal_focus_in_event().connect(
                [under, refocused](GdkEventFocus*) {
                    under->queue_draw();
                    refocused->disconnect();
                    return false;
                },
                false);
            return false;
        },
        false);
    auto& sheet = *Gtk::make_managed<SettingsView>(std::move(services), section, close);
    dialog->get_content_area()->pack_start(sheet, Gtk::PACK_EXPAND_WIDGET);
    // Of one size: the sections scroll inside it. Not resizable, so the window manager draws no resize
    // handle under "Close" either.
    dialog->set_size_request(sheetWidth, sheetHeight);
    dialog->set_resizable(false);
    dialog->show_all();
    dialog->present();
}

} // namespace kv::app
