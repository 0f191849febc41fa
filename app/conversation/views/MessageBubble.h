#pragma once
// The bubble behind a user's message: a rectangle whose chosen corners are rounded (the others
// square), filled and outlined by BubbleStyle, with the style's padding around the child. Without a
// bubble (agent messages) it draws nothing and adds no padding.

#include "app/conversation/views/MessageRowRules.h"

#include <gtkmm/box.h>

namespace kv::app {

class MessageBubble : public Gtk::Box {
public:
    MessageBubble();
    // Applies the style's padding to the children present; set it after adding them.
    void setStyle(const BubbleStyle& style);
    const BubbleStyle& style() const { return style_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    BubbleStyle style_;
};

} // namespace kv::app
