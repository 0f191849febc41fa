#pragma once
// Lays the shared tooltip bubble over a window's content: the window's root Gtk::Overlay gets one
// bubble that takes no pointer input, placed with its centre at the controller's x and its bottom
// edge on the controller's y (its centre, until its size is known), fading in and out over 0.2 s.
// The bubble is drawn only in the window of the control that reported it.
//
// attachTooltip gives a control a tooltip: the pointer resting on it shows `text` 4 pixels above
// its top edge, leaving hides it, and the control leaving its window hides it at once.

#include "app/ui/Appearance.h"
#include "app/ui/TooltipController.h"
#include "app/ui/TooltipView.h"

#include <gtkmm/overlay.h>

#include <string>

namespace kv::app {

class TooltipOverlay : public sigc::trackable {
public:
    TooltipOverlay(Gtk::Overlay& root, TooltipController& controller, AppearanceSource* appearance = nullptr);
    ~TooltipOverlay();
    TooltipOverlay(const TooltipOverlay&) = delete;
    TooltipOverlay& operator=(const TooltipOverlay&) = delete;

    TooltipView& bubble() { return bubble_; }
    // Whether this window shows the bubble now (fading counts as showing).
    bool showing() const { return bubble_.get_visible(); }

private:
    void update();
    bool placeBubble(Gtk::Widget* child, Gdk::Rectangle& where);
    bool fadeStep();
    bool ownsBubble() const;

    Gtk::Overlay& root_;
    TooltipController& controller_;
    AppearanceSource* appearance_;
    TooltipView bubble_;
    double target_ = 0;
    sigc::connection fade_;
};

void attachTooltip(Gtk::Widget& control, std::string text,
                   TooltipController& controller = TooltipController::shared());

} // namespace kv::app
