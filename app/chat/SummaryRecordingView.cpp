/*
 * Turns the two button clicks into calls on ChatServices: one hands over the stored HTML, the
 * other takes the selected tab's trajectory, filters its pictures and fills the viewer. The tab is
 * looked up at click time, so the recording follows the current selection. The services are held
 * by reference and must outlive the view.
 */
#include "app/chat/SummaryRecordingView.h"

#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"

namespace kv::app {

SummaryRecordingView::SummaryRecordingView(ChatServices& services, std::string html)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), services_(services), html_(std::move(html)),
      summary_({.style = KevoltaButton::Style::toolbar,
                .systemImageName = "note",
                .text = "Summary",
                .action = [this] { openSummary(); }}),
      recording_({.style = KevoltaButton::Style::toolbar,
                  .systemImageName = "recordingtape.circle",
                  .text = "Recording",
                  .action = [this] { showRecording(); }}) {
    row_.set_halign(Gtk::ALIGN_CENTER);
    row_.pack_start(summary_, Gtk::PACK_SHRINK);
    row_.pack_start(recording_, Gtk::PACK_SHRINK);
    pack_start(row_, Gtk::PACK_SHRINK);
    show_all();
}

// Each kept picture is copied into its own shared object, so the viewer can hold it after the
// steps are gone. Steps without a picture are skipped, and the result may be empty.
std::vector<SnapshotManager::ImagePtr>
SummaryRecordingView::recordingImages(const std::vector<SimpleStep>& steps) {
    std::vector<SnapshotManager::ImagePtr> images;
    for (const auto& step : steps)
        if (step.image && step.image->width() > 0 && step.image->height() > 0)
            images.push_back(std::make_shared<const platform::Image>(*step.image));
    return images;
}

void SummaryRecordingView::openSummary() {
    if (services_.showSummary)
        services_.showSummary(html_);
}

void SummaryRecordingView::showRecording() {
    const auto tab = services_.selectedTab ? services_.selectedTab() : nullptr;
    if (!tab)
        return;
    const auto manager = tab->actionManager();
    const auto images =
        manager ? recordingImages(manager->trajectory()) : std::vector<SnapshotManager::ImagePtr>();
    Logger::debug("Showing recording! " + std::to_string(images.size()) + " images avaliable");
    // With no pictures, or no manager, the viewer is left as it is instead of being filled with an
    // empty list.
    if (!images.empty())
        services_.snapshots.fill(images);
}

void loadSummaryHtml(WebKitWebView* view, const std::string& html) {
    if (view)
        webkit_web_view_load_html(view, html.c_str(), "about:blank");
}

} // namespace kv::app
