#pragma once
// The frame both onboarding pages share: a row, vertically centred, of a column with 60 pixels
// around it (title, subtitle, the page's own content, a flexible space, then the page's button at
// the start of a row) and the "Onboarding Right Side" picture at the container's full height.
// Main thread.

#include "app/gates/FittedImage.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace kv::app {

class OnboardingPage : public Gtk::Box {
public:
    OnboardingPage(const std::string& title, const std::string& subtitle);

protected:
    // Above the title (the introduction's logo).
    Gtk::Box& header() { return header_; }
    // Between the subtitle and the flexible space.
    Gtk::Box& content() { return content_; }
    // The button row at the bottom of the column.
    Gtk::Box& buttonRow() { return buttonRow_; }
    Gtk::Label& subtitle() { return subtitle_; }

private:
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box header_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label title_;
    Gtk::Label subtitle_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box buttonRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    FittedImage rightSide_;
};

} // namespace kv::app
