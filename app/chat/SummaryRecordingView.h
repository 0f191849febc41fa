#pragma once
// The two buttons of a website item: "Summary" shows the item's HTML in the browser's selected tab
// (loaded as HTML with a blank base address: nothing is written to disk and the page gets no file
// access), "Recording" shows the pictures of the selected tab's trajectory in the screenshot viewer.

#include "app/chat/ChatServices.h"
#include "app/conversation/SimpleStep.h"
#include "app/ui/KevoltaButton.h"
#include "app/window/SnapshotManager.h"

#include <gtkmm/box.h>

#include <webkit2/webkit2.h>

namespace kv::app {

class SummaryRecordingView : public Gtk::Box {
public:
    SummaryRecordingView(ChatServices& services, std::string html);

    // The pictures of non-zero size, in step order.
    static std::vector<SnapshotManager::ImagePtr> recordingImages(const std::vector<SimpleStep>& steps);
    void openSummary();
    void showRecording();

    KevoltaButton& summaryButton() { return summary_; }
    KevoltaButton& recordingButton() { return recording_; }

private:
    ChatServices& services_;
    std::string html_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
    KevoltaButton summary_;
    KevoltaButton recording_;
};

// Loads html into view with "about:blank" as its base address.
void loadSummaryHtml(WebKitWebView* view, const std::string& html);

} // namespace kv::app
