#pragma once
// A collapsed subtask monologue's latest lines: a 50-pixel vertically scrolling list, one small
// secondary text per line, that scrolls to its last line whenever the number of lines changes
// (not when first shown). Lines are kept by position: a new line adds one text.

#include "app/services/DebugOutputItem.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <vector>

namespace kv::app {

class MonologueAsyncSubtaskCollapsedView : public Gtk::ScrolledWindow {
public:
    static constexpr int height = 50;

    explicit MonologueAsyncSubtaskCollapsedView(const DebugOutputItem& item);
    void update(const DebugOutputItem& item);
    std::size_t lineCount() const { return labels_.size(); }

private:
    void setLines(const std::vector<std::string>& lines);
    void scrollToEnd();

    Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
    std::vector<Gtk::Label*> labels_;
    bool scrollPending_ = false;
};

} // namespace kv::app
