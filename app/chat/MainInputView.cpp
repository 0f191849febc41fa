/*
 * Draws the rounded frame around a tab's input field and places it beside an optional account
 * badge. The frame reads the running state and the appearance afresh at each draw, so a change of
 * running state needs only a queued redraw. The badge's visibility is a widget property instead,
 * which refresh() works out again. Both classes subscribe with callbacks that capture this, so
 * their destructors must disconnect them.
 */
#include "app/chat/MainInputView.h"

#include "app/ui/AssetCatalogue.h"

#include <cairomm/pattern.h>

namespace kv::app {

namespace {

// The arcs run clockwise from the top right corner, and cairo joins each to the one before with a
// straight line, which makes the sides. The new sub-path keeps a leftover current point from being
// joined to the first arc.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
    cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
    cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
    cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, const Rgba& c) {
    cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
}

} // namespace

MainInputFrame::MainInputFrame(AppearanceSource& appearance, ChatTabPtr tab)
    : appearance_(appearance), tab_(std::move(tab)) {
    // Without a visible window the event box paints no background of its own, so what lies behind
    // shows at the rounded corners.
    set_visible_window(false);
    set_app_paintable(true);
    connection_ = tab_->observeAgentIsRunning([this](bool) { queue_draw(); });
}

MainInputFrame::~MainInputFrame() {
    connection_.disconnect();
}

bool MainInputFrame::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width();
    const double h = get_allocated_height() - 2; // the field's background; 2 more below it
    const auto appearance = appearance_.current();
    if (drawsGradient()) {
        auto gradient = Cairo::LinearGradient::create(1, 0, w - 1, 0);
        const NamedColor stops[] = {NamedColor::gradientBrand1, NamedColor::gradientBrand2,
                                    NamedColor::gradientBrand3};
        for (int i = 0; i < 3; ++i) {
            const auto c = colorValue(stops[i], appearance);
            // Stops fall at 0, 0.5 and 1; an integer division would put the first two both at 0.
            gradient->add_color_stop_rgba(i / 2.0, c.red, c.green, c.blue, c.alpha);
        }
        // For an allocated height of 40, h is 38: the band reaches from 1 to 40, and the
        // background painted after it ends at 38, leaving 2 pixels of band below.
        roundedRect(cr, 1, 1, w - 2, h + 1, 8);
        cr->set_source(gradient);
        cr->fill();
    }
    roundedRect(cr, 0, 0, w, h, 8);
    setSource(cr, colorValue(NamedColor::chatTextFieldBackground, appearance));
    cr->fill();
    return Gtk::EventBox::on_draw(cr);
}

MainInputView::MainInputView(ChatTabPtr tab, MainInputFieldServices services, AppearanceSource& appearance,
                             platform::Published<bool>& showFullChat, Gtk::Widget* accountIcon, bool testMode)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), tab_(tab), showFullChat_(showFullChat),
      accountIcon_(accountIcon), frame_(appearance, tab),
      field_(tab, std::move(services), appearance, testMode) {
    get_style_context()->add_class("kv-main-input");
    if (accountIcon_) {
        accountIcon_->set_margin_top(5);
        accountIcon_->set_margin_bottom(5);
        accountIcon_->set_valign(Gtk::ALIGN_CENTER);
        pack_start(*accountIcon_, Gtk::PACK_SHRINK);
    }
    field_.set_margin_start(10);
    field_.set_margin_end(10);
    field_.set_margin_bottom(2);
    frame_.add(field_);
    frame_.set_valign(Gtk::ALIGN_CENTER);
    pack_start(frame_, Gtk::PACK_EXPAND_WIDGET);
    // This shows the badge too, so the refresh() that may hide it has to come later.
    show_all();
    showFullChatConnection_ = showFullChat_.changed().connect([this](const bool&) { refresh(); });
    refresh();
}

MainInputView::~MainInputView() {
    showFullChatConnection_.disconnect();
}

void MainInputView::refresh() {
    if (accountIcon_)
        accountIcon_->set_visible(!showFullChat_.get() && tab_->url().has_value());
}

} // namespace kv::app
