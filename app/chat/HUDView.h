#pragma once
// The full-size screenshot viewer over the window: a dimmed backdrop (a click closes it), a bar
// with "Save Recording", "Previous", "Next" and close, and the picture fitted on a white rounded
// card. It follows the SnapshotManager. "Save Recording" proposes "clip.mov" in a native save
// dialog and copies the window recording there, replacing a file the user chose to replace; a
// failed copy is reported in a dialog. Main thread only.

#include "app/chat/ChatServices.h"
#include "app/ui/KevoltaButton.h"
#include "app/window/SnapshotManager.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>

#include <expected>
#include <string>

namespace kv::app {

// Copies the recording to target, replacing what is there; the reason when it fails.
std::expected<void, std::string> copyRecording(const std::string& source, const std::string& target);

class HUDView : public Gtk::EventBox {
public:
    explicit HUDView(ChatServices& services);
    ~HUDView() override;

    void refresh();
    void saveRecording();
    Gtk::Image& picture() { return picture_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    ChatServices& services_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL, 6};
    KevoltaButton save_;
    KevoltaButton previous_;
    KevoltaButton next_;
    KevoltaButton close_;
    Gtk::Image picture_;
    std::vector<sigc::connection> connections_;
};

} // namespace kv::app
