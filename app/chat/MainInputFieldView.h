#pragma once
// The task input field of one tab: while the agent runs a 31-pixel spacer and the stop button;
// otherwise the expanding text field over its grey completion hint, the replay button on an exact
// match, the dictation button, and the send button once there is text. The tab's popover text
// ("Message cannot be empty.") fades in over the field. Behaviour lives in MainInputFieldModel; this
// view shows its state. Main thread only.

#include "app/chat/MainInputFieldModel.h"
#include "app/ui/Appearance.h"
#include "app/ui/ExpandingTextField.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/ProblemNotice.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>

#include <memory>

namespace kv::app {

class MainInputFieldView : public Gtk::Box {
public:
    MainInputFieldView(ChatTabPtr tab, MainInputFieldServices services, AppearanceSource& appearance,
                       bool testMode = false);
    ~MainInputFieldView() override;

    MainInputFieldModel& model() { return model_; }
    ExpandingTextField& field() { return field_; }
    const Gtk::Label& hint() const { return hint_; }
    // The key-hint badge after the hint's text ("⇥ autocomplete" or "⏎ replay", drawn).
    const Gtk::Image& hintBadge() const { return hintBadge_; }
    // Re-reads every input of the layout.
    void refresh();

    static constexpr int runningSpacerHeight = 31;
    static constexpr int maxFieldHeight = 300;

private:
    bool onDrawCircle(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& button, bool accent);

    ChatTabPtr tab_;
    MainInputFieldModel model_;
    Gtk::Box spacer_;
    Gtk::Overlay textArea_;
    Gtk::Box hintRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Label hint_;
    Gtk::Image hintBadge_;
    AppearanceSource& appearance_;
    ExpandingTextField field_;
    Gtk::Revealer popoverRevealer_;
    Gtk::Label popover_;
    KevoltaButton replay_;
    KevoltaButton dictation_;
    KevoltaButton dictationStop_;
    ProblemNotice dictationProblem_{dictation_};
    Gtk::Button stop_;
    Gtk::Button send_;
    std::vector<sigc::connection> connections_;
};

} // namespace kv::app
