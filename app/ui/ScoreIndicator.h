#pragma once
// The replay score badge: a battery symbol by success rate (Indicators.h scoreSymbol); hovering
// opens a popover with "Replay Success Rate:" and the rate as "62.5%".

#include "app/ui/HoverAwareView.h"

#include <gtkmm/image.h>
#include <gtkmm/popover.h>

#include <string>

namespace kv::app {

// "62.5%": the rate in per cent with one decimal.
std::string scoreText(float percentage);

class ScoreIndicator : public HoverAwareView {
public:
    ScoreIndicator(float percentage, int numerator, int denominator);

    bool isHovering() const { return hovering_; }
    Gtk::Popover& popover() { return popover_; }
    std::string symbol() const { return symbol_; }

private:
    bool pointerInside() const;
    void leave();

    float percentage_;
    int numerator_;
    int denominator_;
    bool hovering_ = false;
    std::string symbol_;
    Gtk::Image image_;
    Gtk::Popover popover_;
};

} // namespace kv::app
