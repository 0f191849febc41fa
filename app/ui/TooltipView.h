#pragma once
// The tooltip bubble: its text at 12 pixels with 12 pixels of padding on a rounded box (radius 6)
// with a 1-pixel border; white with a light grey border in the light appearance, black with a dark
// grey border in the dark one. It reports its own size through `size`.

#include "app/ui/AssetCatalogue.h"
#include "app/ui/SizeReporter.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace kv::app {

class TooltipView : public Gtk::Box {
public:
    static constexpr int padding = 12;
    static constexpr double radius = 6;

    explicit TooltipView(const std::string& text = {});
    void setText(const std::string& text) { label_.set_text(text); }
    std::string text() const { return label_.get_text(); }
    void setAppearance(Appearance appearance);
    Appearance appearance() const { return appearance_; }

    SizeReporter size{*this};

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Gtk::Label label_;
    Appearance appearance_ = Appearance::light;
};

} // namespace kv::app
