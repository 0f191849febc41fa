/*
 * Shows the current snapshot over the window and saves the window recording to a file the user
 * picks. The buttons and a click on the backdrop only call into the snapshot services; the view
 * changes when the image or visibility signal comes back and runs refresh(). That scales the
 * picture, and on_draw() paints the backdrop and a white card to match. Saving runs apart from
 * this, through a dialog answered later.
 */
#include "app/chat/HUDView.h"

#include "app/chat/ImageThumbnailView.h"

#include "platform/core/GObjectPtr.h"

#include <gio/gio.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

namespace kv::app {

// Blocks until the copy has finished. No cancellable or progress callback is passed, so the caller
// cannot stop it.
std::expected<void, std::string> copyRecording(const std::string& source, const std::string& target) {
    platform::GObjectPtr<GFile> from(g_file_new_for_path(source.c_str()));
    platform::GObjectPtr<GFile> to(g_file_new_for_path(target.c_str()));
    GError* error = nullptr;
    if (g_file_copy(from.get(), to.get(), G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &error))
        return {};
    // The message belongs to the GError, so it is copied before the error is freed.
    std::string reason = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(reason);
}

HUDView::HUDView(ChatServices& services)
    : services_(services), save_({.style = KevoltaButton::Style::toolbar,
                                  .text = "Save Recording",
                                  .action = [this] { saveRecording(); }}),
      previous_({.style = KevoltaButton::Style::toolbar,
                 .text = "Previous",
                 .action =
                     [this] {
                         if (services_.snapshots.previous)
                             services_.snapshots.previous();
                     }}),
      next_({.style = KevoltaButton::Style::toolbar,
             .text = "Next",
             .action =
                 [this] {
                     if (services_.snapshots.next)
                         services_.snapshots.next();
                 }}),
      close_({.style = KevoltaButton::Style::toolbar,
              .systemImageName = "xmark.circle.fill",
              .tip = std::string("Close"),
              .action = [this] { services_.snapshots.hide(); }}) {
    set_app_paintable(true);
    get_style_context()->add_class("kv-hud");
    save_.set_margin_end(15);
    close_.set_margin_start(15);
    close_.set_margin_end(15);
    bar_.set_halign(Gtk::ALIGN_END);
    for (auto* button : {&save_, &previous_, &next_, &close_})
        bar_.pack_start(*button, Gtk::PACK_SHRINK);
    picture_.get_accessible()->set_name("Screenshot");
    picture_.set_vexpand(true);
    column_.pack_start(bar_, Gtk::PACK_SHRINK);
    column_.pack_start(picture_, Gtk::PACK_EXPAND_WIDGET);
    column_.set_border_width(16);
    add(column_);
    // Returning true ends the press here, so it does not travel on to the widgets that contain
    // this one.
    signal_button_press_event().connect([this](GdkEventButton*) {
        services_.snapshots.hide();
        return true;
    });
    // The handlers capture this, while the signals belong to the services, so the connections are
    // kept for the destructor to cut.
    connections_.push_back(
        services_.snapshots.image.changed().connect([this](const SnapshotManager::ImagePtr&) { refresh(); }));
    connections_.push_back(
        services_.snapshots.isVisible.changed().connect([this](const bool&) { refresh(); }));
    show_all();
    // From here on a parent's show_all() leaves the viewer alone, and refresh() decides from
    // isVisible whether it appears.
    set_no_show_all(true);
    refresh();
}

HUDView::~HUDView() {
    for (auto& connection : connections_)
        connection.disconnect();
}

// Runs on either signal and reads both values afresh, so the order in which they change does not
// matter.
void HUDView::refresh() {
    set_visible(services_.snapshots.isVisible.get());
    const auto image = services_.snapshots.image.get();
    // Visibility has already been applied, so a visible viewer without an image shows just the
    // backdrop and the bar.
    if (!image) {
        picture_.clear();
        return;
    }
    // Leaves room for borders and the button bar. The floor of 100 covers a view that has no real
    // size yet. For example, a 1024 x 800 view gives a box of 960 x 680, and a 1920 x 1080 image
    // is scaled by 0.5 to 960 x 540.
    const int width = std::max(100, get_allocated_width() - 64),
              height = std::max(100, get_allocated_height() - 120);
    if (auto pixbuf = pixbufOf(*image)) {
        const auto [w, h] = fittedSize(image->width(), image->height(), width, height);
        picture_.set(pixbuf->scale_simple(w, h, Gdk::INTERP_BILINEAR));
    }
}

bool HUDView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgba(0, 0, 0, 0.6);
    cr->paint();
    const auto box = picture_.get_allocation();
    const auto origin = get_allocation();
    if (picture_.get_pixbuf()) {
        const double w = picture_.get_pixbuf()->get_width(), h = picture_.get_pixbuf()->get_height();
        // The image widget fills the remaining space and centres its pixbuf, so the card is
        // centred the same way. With the widget at 16, 960 wide, and a picture 600 wide, x is 16 +
        // 180 = 196.
        const double x = box.get_x() - origin.get_x() + (box.get_width() - w) / 2;
        const double y = box.get_y() - origin.get_y() + (box.get_height() - h) / 2;
        cr->set_source_rgb(1, 1, 1);
        cr->rectangle(x, y, w, h);
        cr->fill();
    }
    // The children are drawn last, so the picture lands on the card and the buttons on the
    // backdrop.
    return Gtk::EventBox::on_draw(cr);
}

void HUDView::saveRecording() {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (!window)
        return;
    auto chooser = Gtk::FileChooserNative::create("Save Recording", *window, Gtk::FILE_CHOOSER_ACTION_SAVE);
    chooser->set_current_name("clip.mov");
    chooser->set_do_overwrite_confirmation(true);
    auto filter = Gtk::FileFilter::create();
    filter->set_name("QuickTime movie");
    // A file passes the filter when it matches either the type or the pattern.
    filter->add_mime_type("video/quicktime");
    filter->add_pattern("*.mov");
    chooser->add_filter(filter);
    // show() returns before the user has answered, so the handler holds a reference that keeps the
    // chooser alive until then.
    chooser->signal_response().connect([this, chooser, window](int response) {
        if (response != Gtk::RESPONSE_ACCEPT)
            return;
        const auto target = chooser->get_filename();
        // The source is looked up when the user accepts, not when the dialog opens. If there is no
        // provider or no recording, nothing is copied.
        const auto source = services_.recordingFile ? services_.recordingFile() : std::nullopt;
        if (target.empty() || !source)
            return;
        // The chooser has already asked about replacing an existing file, so the copy may
        // overwrite it.
        if (const auto copied = copyRecording(*source, target); !copied) {
            Gtk::MessageDialog dialog(*window, "The recording could not be saved.", false,
                                      Gtk::MESSAGE_ERROR);
            dialog.set_secondary_text(copied.error());
            dialog.run();
        }
    });
    chooser->show();
}

} // namespace kv::app
