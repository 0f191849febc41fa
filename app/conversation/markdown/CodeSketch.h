#pragma once
// The code of a block drawn as text, without a text view: a window-less widget that lays the code out
// in the code font (monospace, 0.85 em) with the block's line spacing (0.25 em below every line) and
// draws it. It stands in for the block's text view until the block is first drawn, which is when GTK
// finds it inside the visible part of the window, and it has the text view's size, so the swap does
// not move anything. It also tells how wide the code is, for the block's scrolling rule.

#include <gtkmm/widget.h>
#include <pangomm/layout.h>

#include <functional>
#include <string>

namespace kv::app {

// The code font and line spacing of a block, for a widget's current font.
struct CodeMetrics {
    static constexpr double fontEm = 0.85;
    static constexpr double lineSpacingEm = 0.25;

    double fontPixels = 0; // the code font's size
    int lineSpacing = 0;   // pixels below every line
    // From the widget's style font (13 pixels when the style sets none).
    static CodeMetrics of(Gtk::Widget& widget);
};

class CodeSketch : public Gtk::Widget {
public:
    explicit CodeSketch(std::string code);

    // Called once, on the first draw (never from inside the draw: the caller may change the tree).
    void onFirstDraw(std::function<void()> callback) { firstDraw_ = std::move(callback); }
    // The laid-out code's width in pixels.
    int contentWidth() const;
    const std::string& code() const { return code_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_style_updated() override;

private:
    Glib::RefPtr<Pango::Layout> layout() const;
    int contentHeight() const;

    std::string code_;
    std::function<void()> firstDraw_;
    mutable Glib::RefPtr<Pango::Layout> layout_;
    mutable CodeMetrics metrics_;
};

} // namespace kv::app
