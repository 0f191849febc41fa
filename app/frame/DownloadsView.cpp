/*
 * Builds a row of widgets for each download and keeps the rows in step with the browser's list. A
 * row listens to its own record and refreshes its text and bar, while a change of the list
 * replaces all rows with new ones. Closing a row cancels the record and writes a shorter list back
 * to the browser, and that change is what takes the row away. A click goes to the reveal function,
 * whose failure ends up in the line below the rows.
 */
#include "app/frame/DownloadsView.h"

#include "app/frame/DownloadStatus.h"
#include "app/frame/FrameStyle.h"
#include "app/services/Logger.h"

#include <gio/gio.h>
#include <glibmm/main.h>

namespace kv::app {

std::filesystem::path downloadFolder(const std::filesystem::path& localUrl) {
    return localUrl.parent_path();
}

std::vector<std::shared_ptr<WebViewDownload>>
withoutDownload(const std::vector<std::shared_ptr<WebViewDownload>>& list, const WebViewDownload* download) {
    // Entries are compared by address, so an equal record with the same path stays. A record that
    // is not listed gives back a copy of the whole list.
    std::vector<std::shared_ptr<WebViewDownload>> kept;
    for (const auto& entry : list)
        if (entry.get() != download)
            kept.push_back(entry);
    return kept;
}

// download_ is declared before progress_ and so is initialised first. The bar's starting value has
// to be read through the member, as the parameter has been moved from by then.
DownloadsDownloadView::DownloadsDownloadView(std::shared_ptr<WebViewDownload> download,
                                             std::function<void()> onSelect, std::function<void()> onClose)
    : download_(std::move(download)), onSelect_(std::move(onSelect)),
      progress_({0.089, 0.399, 0.656, 1}, {0.149, 0.22, 0.371, 1}, 0, 1, download_->progress.get()),
      close_([&] {
          KevoltaButton::Options options;
          options.systemImageName = "xmark";
          options.tip = "Cancel download";
          options.action = std::move(onClose);
          return options;
      }()) {
    installFrameStyle();
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_RELEASE_MASK);
    name_.set_text(download_->localUrl().filename().string());
    name_.set_xalign(0);
    name_.set_hexpand(true);
    name_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    progress_.set_size_request(-1, 5);
    column_.set_size_request(225, 30);
    column_.set_valign(Gtk::ALIGN_CENTER);
    column_.pack_start(name_, Gtk::PACK_SHRINK);
    status_.set_xalign(0);
    status_.set_ellipsize(Pango::ELLIPSIZE_END);
    status_.set_margin_top(2);
    status_.get_style_context()->add_class("kv-download-status");
    column_.pack_start(status_, Gtk::PACK_SHRINK);
    progress_.set_margin_top(6);
    column_.pack_start(progress_, Gtk::PACK_SHRINK);
    column_.set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    // Empty space at the end of the row, where the close button is laid over it. The button
    // belongs to the overlay and takes no room in the row, so showing it on hover does not shift
    // the text.
    auto* room = Gtk::manage(new Gtk::Box());
    room->set_size_request(25, -1);
    row_.pack_start(*room, Gtk::PACK_SHRINK);
    row_.set_border_width(15);
    overlay_.add(row_);
    close_.set_halign(Gtk::ALIGN_END);
    close_.set_valign(Gtk::ALIGN_CENTER);
    close_.set_margin_end(15);
    close_.get_style_context()->add_class("kv-download-close");
    overlay_.add_overlay(close_);
    add(overlay_);
    show_all();
    // Comes after show_all(), which would show the button again. The flag also keeps it hidden
    // when DownloadsView::rebuild() calls show_all() on the whole list.
    close_.set_no_show_all(true);
    close_.hide();
    // Whether the bar shows is decided in follow() alone; without the flag, the list's show_all()
    // would bring it back for a finished or failed download.
    progress_.set_no_show_all(true);
    get_accessible()->set_name(download_->localUrl().filename().string());

    signal_enter_notify_event().connect([this](GdkEventCrossing*) {
        setHovered(true);
        return false;
    });
    signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
        // An inferior crossing means that the pointer went into a child window, such as the
        // button's, and is still inside the row. Taking it for a leave would hide the close button
        // just as the pointer reaches it.
        if (event->detail != GDK_NOTIFY_INFERIOR)
            setHovered(false);
        return false;
    });
    signal_button_release_event().connect([this](GdkEventButton* event) {
        if (event->button == 1 && onSelect_)
            onSelect_();
        return true;
    });
    // Each handler calls follow(), which reads the whole record again, so the order in which these
    // values change does not matter.
    connections_.push_back(download_->progress.changed().connect([this](const double&) { follow(); }));
    connections_.push_back(download_->isFinished.changed().connect([this](const bool&) { follow(); }));
    connections_.push_back(download_->error.changed().connect([this](const auto&) { follow(); }));
    connections_.push_back(download_->receivedBytes.changed().connect([this](const auto&) { follow(); }));
    // Fills in the status text at once and hides the bar if the download is already over when the
    // row is made.
    follow();
}

DownloadsDownloadView::~DownloadsDownloadView() {
    // The record is shared and may outlive the row, while the handlers hold a plain pointer to the
    // row.
    for (auto& connection : connections_)
        connection.disconnect();
}

void DownloadsDownloadView::setHovered(bool hovered) {
    hovered_ = hovered;
    close_.set_visible(hovered);
}

void DownloadsDownloadView::follow() {
    progress_.setProgress(download_->progress.get());
    progress_.set_visible(!download_->isFinished.get() && !download_->error.get());
    status_.set_text(downloadStatus(*download_));
}

DownloadsView::DownloadsView(std::shared_ptr<Browser> browser, Reveal reveal)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), browser_(std::move(browser)), reveal_(std::move(reveal)) {
    problem_.set_line_wrap(true);
    problem_.set_max_width_chars(40);
    problem_.set_xalign(0);
    problem_.set_margin_start(15);
    problem_.set_margin_end(15);
    problem_.set_margin_bottom(12);
    problem_.get_style_context()->add_class("kv-download-status");
    problem_.set_no_show_all(true);
    // Packed from the end, so the rows, which rebuild() packs from the start, stay above it
    // however often they are replaced.
    pack_end(problem_, Gtk::PACK_SHRINK);
    downloadsChanged_ = browser_->downloads.changed().connect([this](const auto&) { rebuild(); });
    rebuild();
}

DownloadsView::~DownloadsView() {
    downloadsChanged_.disconnect();
}

std::vector<DownloadsDownloadView*> DownloadsView::rows() const {
    std::vector<DownloadsDownloadView*> rows;
    for (const auto& row : rows_)
        rows.push_back(row.get());
    return rows;
}

void DownloadsView::rebuild() {
    // A row's close button may be the caller: the old rows go a turn later.
    auto old = std::make_shared<std::vector<std::unique_ptr<DownloadsDownloadView>>>(std::move(rows_));
    for (auto& row : *old)
        remove(*row);
    // The callback does nothing but own the old rows. They are destroyed when the main loop has
    // run it and lets it go, after the button handler that led here has returned.
    Glib::signal_idle().connect_once([old] {});
    rows_.clear();
    for (const auto& download : browser_->downloads.get()) {
        std::weak_ptr<WebViewDownload> weak = download;
        auto onSelect = [this, weak] {
            if (auto record = weak.lock())
                reveal(downloadFolder(record->localUrl()));
        };
        auto onClose = [this, weak] {
            // This strong pointer keeps the record alive to the end of the handler. Setting the
            // list below leads to rebuild(), which drops the very row whose button is being
            // handled.
            auto record = weak.lock();
            if (!record)
                return;
            record->cancel();
            browser_->downloads.set(withoutDownload(browser_->downloads.get(), record.get()));
        };
        rows_.push_back(std::make_unique<DownloadsDownloadView>(download, onSelect, onClose));
        pack_start(*rows_.back(), Gtk::PACK_SHRINK);
    }
    show_all();
}

void DownloadsView::reveal(const std::filesystem::path& folder) {
    const auto shown = reveal_(folder);
    // A folder that opens also hides the message left by an earlier failure.
    problem_.set_visible(!shown);
    if (shown)
        return;
    Logger::info("downloads: the folder could not be shown: " + shown.error());
    problem_.set_text("The folder " + folder.string() + " could not be opened: " + shown.error() +
                      ". Install a file manager, or open the folder yourself.");
}

std::expected<void, std::string> DownloadsView::revealFolder(const std::filesystem::path& folder) {
    GError* error = nullptr;
    // A relative path cannot be made into a URI, so it ends here with GLib's message.
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) {
        std::string why = error ? error->message : "it has no address";
        g_clear_error(&error);
        return std::unexpected(why);
    }
    const std::string folderUri = uri;
    g_free(uri);
    // Errors of the bus and of the call are not collected, because a failure there only leads on
    // to the default handler. It also leaves error null, as the launch below needs it.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
        const gchar* uris[] = {folderUri.c_str(), nullptr};
        // Blocks the calling thread for up to 2000 ms; no answer by then counts as not shown. The
        // call takes over the floating argument variant, so only the reply and the bus are
        // released here.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    if (shown || g_app_info_launch_default_for_uri(folderUri.c_str(), nullptr, &error))
        return {};
    // The desktop names no program for folders.
    std::string why = error ? error->message : "no program shows folders";
    g_clear_error(&error);
    return std::unexpected(why);
}

} // namespace kv::app
