#pragma once
// An agent's working monologue as a rounded card: a title row (bold while the item is active) with a
// chevron, and below it either every line as Markdown (expanded) or the latest action on one line
// (collapsed); a subtask's collapsed card shows its self-scrolling list of lines instead. A click on
// the card toggles, but an empty monologue never expands. The card is at most 500 pixels wide while
// active or expanded and 240 otherwise, at the leading edge of a row wider than 400 and centred in a
// narrower one; ended monologues fade their background.
//
// Code blocks of the lines copy and show "Copied" for 3 s like a message's, and are highlighted
// also while the item streams; links follow the message rules. Main thread only.

#include "app/conversation/markdown/MarkdownView.h"
#include "app/conversation/views/MessageViewServices.h"
#include "app/conversation/views/MonologueAsyncSubtaskCollapsedView.h"
#include "app/conversation/views/TimedResets.h"
#include "app/conversation/views/WidthCapBin.h"
#include "app/services/DebugOutputItem.h"

#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <memory>
#include <optional>
#include <string>

namespace kv::app {

enum class Expand { collapsed, expanded };

// Where the card lies in its row: at the leading edge in a row wider than 400 pixels, in the middle
// of a narrower one.
Edge monologueCardEdge(int rowWidth);

// The action text of the item's last step picture; none without pictures.
std::optional<std::string> latestAction(const DebugOutputItem& item);

class MonologueView : public Gtk::Box {
public:
    static constexpr int wideCard = 500;
    static constexpr int narrowCard = 240;

    MonologueView(MessageViewServices& services, Expand expand, DebugOutputItem item);
    ~MonologueView() override;

    void update(const DebugOutputItem& item);
    // What a click on the card does.
    void toggle();

    bool expanded() const { return expand_; }
    int cardMaxWidth() const;
    // "chevron.compact.up" or "chevron.compact.down"; empty while no chevron shows.
    std::string chevronSymbol() const;
    Gtk::Widget& card() { return card_; }
    Gtk::Label& title() { return title_; }
    MarkdownView* lines() { return lines_.get(); }
    MonologueAsyncSubtaskCollapsedView* subtaskLines() { return subtask_.get(); }

private:
    class Card;
    void rebuildDetail();
    void applyTitle();
    std::string joinedLines() const;

    MessageViewServices& services_;
    bool expand_;
    DebugOutputItem item_;
    platform::Published<bool> isCopied_{false};
    TimedResets resets_;

    WidthCapBin frame_;
    Gtk::EventBox& card_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label title_;
    Gtk::Image chevron_;
    Gtk::Separator separator_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box detail_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::unique_ptr<MarkdownView> lines_;
    std::unique_ptr<MonologueAsyncSubtaskCollapsedView> subtask_;
    std::unique_ptr<Gtk::ScrolledWindow> actionScroller_;
    Gtk::Label action_;
    sigc::connection appearanceConnection_;
};

} // namespace kv::app
