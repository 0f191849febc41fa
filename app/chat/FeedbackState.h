#pragma once
// The written-feedback control of the feedback bar: a button ("Add Feedback", then "Feedback
// added") that opens a text field ("Enter feedback", then "Enter another feedback"); Return hands
// the text, also an empty one, to the action and closes the field. The text is kept.

#include <functional>
#include <string>

namespace kv::app {

class FeedbackState {
public:
    bool fieldShown() const { return showTextFeedback_; }
    bool written() const { return written_; }
    const std::string& text() const { return feedbackText_; }
    void setText(std::string text) { feedbackText_ = std::move(text); }

    const char* buttonLabel() const { return written_ ? "Feedback added" : "Add Feedback"; }
    const char* placeholder() const { return written_ ? "Enter another feedback" : "Enter feedback"; }

    void open() { showTextFeedback_ = true; }
    void submit(const std::function<void(const std::string&)>& action) {
        if (action)
            action(feedbackText_);
        written_ = true;
        showTextFeedback_ = false;
    }

private:
    std::string feedbackText_;
    bool written_ = false;
    bool showTextFeedback_ = false;
};

} // namespace kv::app
