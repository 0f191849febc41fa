#pragma once
// The body of one ordinary chat message (kinds regular and error): the message as Markdown, in a
// bubble on the trailing side for the user and plain on the leading side for the agent, at most
// four fifths of the row wide. Code blocks have a language header and a copy button ("Copied" for
// 3 s, on every block of the message); code is highlighted only once the message stopped streaming.
// Links open only when they are http or https, in the window's selected tab.
//
// While the row is hovered a bar shows copy, and for agent messages playback (voice on) and the
// knowledge-feedback control (internal users with "enableKnowledgeFeedback" and an item feedback).
// The bar sits at the message frame's trailing edge by its last line, moved 38 right and 8 down for
// the agent and 36 down for the user (hoverBarFrame); the row keeps room below the message for it,
// since the row cuts off what lies outside it. The bar is a layer without a window of its own, so its
// place on screen reads right through assistive technology wherever the chat scrolls. It fades in and out,
// eased, on the view's timers. Internal users with "showCodePlan" see the message's program code in a
// popover.
//
// update() with the same id and message changes nothing, so a growing chat never rebuilds settled
// rows; a streaming message rebuilds only its changed blocks. Main thread only.

#include "app/conversation/markdown/MarkdownView.h"
#include "app/conversation/views/MessageBubble.h"
#include "app/conversation/views/MessageViewServices.h"
#include "app/conversation/views/TimedResets.h"
#include "app/conversation/views/WidthCapBin.h"
#include "app/services/DebugOutputItem.h"
#include "app/ui/OpacityFade.h"
#include "app/ui/SmallGhostButton.h"
#include "app/ui/WindowlessOverlay.h"

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/popover.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kv::app {

class RegularOutputView : public WindowlessOverlay {
public:
    RegularOutputView(MessageViewServices& services, DebugOutputItem item, std::optional<Feedback> feedback,
                      std::optional<std::string> code);
    ~RegularOutputView() override;

    // Rows are the same while their items have the same id and message.
    static bool sameRow(const DebugOutputItem& a, const DebugOutputItem& b);
    // Shows item; false (and nothing rebuilt) when it is the same row with the same streaming state.
    bool update(const DebugOutputItem& item);
    void setHovered(bool hovered);

    const DebugOutputItem& item() const { return item_; }
    MarkdownView& markdown() { return markdown_; }
    MessageBubble& bubble() { return bubble_; }
    Gtk::Popover& codePopover() { return popover_; }
    const std::string& copyButtonName() const { return copyButton_.systemImageName(); }
    const std::string& playButtonName() const { return playButton_.systemImageName(); }
    bool isCopied() const { return isCopied_.get(); }
    Gtk::Widget& hoverBar() { return hoverBar_; }
    // The bar's opacity now (0 hidden, 1 fully shown; in between while it fades).
    double hoverBarOpacity() const { return hoverMotion_.value(); }

private:
    MarkdownViewOptions markdownOptions();
    void applyAppearance();
    void buildHoverBar();
    void refreshHover();
    void copyMessage();
    void copyCode(const std::string& code);
    void togglePlayback();
    // The reply this row speaks has ended: back to the idle control.
    void playbackEnded(std::uint64_t playback);
    void openFeedback();
    void commitFeedback();
    Gdk::Rectangle placeHoverBar();
    void applyHoverOpacity(double opacity);

    MessageViewServices& services_;
    DebugOutputItem item_;
    std::optional<Feedback> feedback_;
    std::optional<std::string> code_;
    bool hovered_ = false;
    bool showTextFeedback_ = false;
    bool written_ = false;
    platform::Published<bool> isCopied_{false};
    TimedResets resets_;

    WidthCapBin frame_;
    MessageBubble bubble_;
    MarkdownView markdown_;
    Gtk::Box hoverBar_{Gtk::ORIENTATION_HORIZONTAL, 0};
    SmallGhostButton copyButton_;
    SmallGhostButton playButton_;
    // The reply this row started speaking, while its stop control shows.
    std::optional<std::uint64_t> playback_;
    Gtk::Button feedbackButton_;
    Gtk::Entry feedbackField_;
    Gtk::Popover popover_;
    OpacityFade hoverMotion_;
    sigc::connection appearanceConnection_;
    sigc::connection voiceConnection_;
};

// How long the hover bar takes to fade in or out.
inline constexpr std::chrono::milliseconds hoverBarFade{350};

} // namespace kv::app
