#pragma once
// The feedback bar under an agent's result or a replay: the question, then a rounded bar with
// thumbs up, thumbs down, optionally "Continue and work harder", and optionally the written-feedback
// control (FeedbackState). Each button runs its action once per click. Main thread only.

#include "app/chat/FeedbackState.h"
#include "app/ui/Appearance.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace kv::app {

struct FeedbackActions {
    std::function<void()> yesAction;
    std::function<void()> noAction;
    std::function<void()> system2Action;                        // none: no continue button
    std::function<void(const std::string&)> textfeedbackAction; // none: no written feedback
};

class FeedbackView : public Gtk::Box {
public:
    FeedbackView(std::string question, FeedbackActions actions, Appearance appearance = Appearance::light);

    const FeedbackState& state() const { return state_; }
    Gtk::Button& thumbsUp() { return up_; }
    Gtk::Button& thumbsDown() { return down_; }
    Gtk::Button& continueButton() { return continue_; }
    Gtk::Button& feedbackButton() { return feedbackButton_; }
    Gtk::Entry& feedbackField() { return feedbackField_; }
    // The bar's controls in order, separators left out.
    std::vector<Gtk::Widget*> controls();

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    void addSeparator();
    void showState();

    FeedbackActions actions_;
    Appearance appearance_;
    FeedbackState state_;
    Gtk::Label question_;
    Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Button up_;
    Gtk::Button down_;
    Gtk::Button continue_{"Continue and work harder"};
    Gtk::Button feedbackButton_;
    Gtk::Entry feedbackField_;
};

} // namespace kv::app
