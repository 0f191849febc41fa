#pragma once
// The window's downloads, one row each, as the tool bar's popover shows them. A row names the file,
// says its state, progress and size (DownloadStatus.h) and, while the download runs, shows a
// progress bar. A click on a row reveals the folder the file
// was saved to; the close button of the hovered row cancels that download and removes that very
// record from the window's list (two downloads of the same name stay apart). The folder comes from
// the record's destination path alone. When the folder cannot be shown, a line under the rows says
// so and what to do. Main thread only.

#include "app/browser/Browser.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/ProgressBar.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class DownloadsDownloadView : public Gtk::EventBox {
public:
    DownloadsDownloadView(std::shared_ptr<WebViewDownload> download, std::function<void()> onSelect,
                          std::function<void()> onClose);
    ~DownloadsDownloadView() override;

    bool isHovered() const { return hovered_; }
    const std::shared_ptr<WebViewDownload>& download() const { return download_; }
    Gtk::Widget& closeButton() { return close_; }

private:
    void setHovered(bool hovered);
    void follow();

    std::shared_ptr<WebViewDownload> download_;
    std::function<void()> onSelect_;
    bool hovered_ = false;
    Gtk::Overlay overlay_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label name_;
    Gtk::Label status_;
    ProgressBar progress_;
    KevoltaButton close_;
    std::vector<sigc::connection> connections_;
};

class DownloadsView : public Gtk::Box {
public:
    // Shows a folder to the person, or says why it could not.
    using Reveal = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

    // reveal: the application's default is revealFolder.
    explicit DownloadsView(std::shared_ptr<Browser> browser, Reveal reveal = revealFolder);
    ~DownloadsView() override;

    std::vector<DownloadsDownloadView*> rows() const;
    // The line about a folder that could not be shown ("" while none).
    std::string problemText() const { return problem_.get_visible() ? problem_.get_text().raw() : ""; }

    // Shows the folder in the file manager (its FileManager1 service over the session bus), else
    // opens it with the desktop's handler for folders.
    static std::expected<void, std::string> revealFolder(const std::filesystem::path& folder);

private:
    void rebuild();
    void reveal(const std::filesystem::path& folder);

    std::shared_ptr<Browser> browser_;
    Reveal reveal_;
    Gtk::Label problem_;
    std::vector<std::unique_ptr<DownloadsDownloadView>> rows_;
    sigc::connection downloadsChanged_;
};

// The folder a download was saved to: its destination without the file name.
std::filesystem::path downloadFolder(const std::filesystem::path& localUrl);

// The list without this very record, the others in their order.
std::vector<std::shared_ptr<WebViewDownload>>
withoutDownload(const std::vector<std::shared_ptr<WebViewDownload>>& list, const WebViewDownload* download);

} // namespace kv::app
