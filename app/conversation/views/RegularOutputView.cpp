/*
 * Shows one chat message as width-capped Markdown, with a layer of controls that fades in on hover
 * and a popover for the program code. The constructor builds all the widgets once; after that
 * refreshHover alone decides which controls show, and it runs again when the hover state, the
 * voice setting or the feedback state changes. New content comes in through update, which replaces
 * the stored item and passes its text on to the Markdown view. Button presses go out to the shared
 * services, and the copied states are put back by delayed resets that end with the view.
 */
#include "app/conversation/views/RegularOutputView.h"

#include "app/services/Logger.h"
#include "app/ui/AccessibleNames.h"

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

namespace kv::app {

namespace {

constexpr const char* copySymbol = "doc.on.doc";
constexpr const char* copiedSymbol = "checkmark";
constexpr const char* micSymbol = "mic";
constexpr const char* micOffSymbol = "mic.slash";

// Any owner other than the agent lands on the trailing side.
Edge edgeOf(DebugOutputItemOwner owner) {
    return owner == DebugOutputItemOwner::agent ? Edge::leading : Edge::trailing;
}

} // namespace

// A difference in another field, such as active, still counts as the same row; update checks the
// streaming state separately.
bool RegularOutputView::sameRow(const DebugOutputItem& a, const DebugOutputItem& b) {
    return a.id == b.id && a.message == b.message;
}

// Members are initialized in the order the class declares them, whatever the order here. item_
// comes before frame_ and markdown_, which read it, and services_ before resets_ and hoverMotion_,
// which take its timers. The item parameter has been moved from, so later code must read item_.
RegularOutputView::RegularOutputView(MessageViewServices& services, DebugOutputItem item,
                                     std::optional<Feedback> feedback, std::optional<std::string> code)
    : services_(services), item_(std::move(item)), feedback_(std::move(feedback)), code_(std::move(code)),
      resets_(services.timers), frame_(messageWidthShare, edgeOf(item_.owner)), markdown_(markdownOptions()),
      copyButton_(
          {.systemImageName = copySymbol, .tip = "Copy message", .action = [this] { copyMessage(); }}),
      playButton_({.systemImageName = micSymbol,
                   .fixedName = NamedControl::readAloud,
                   .action = [this] { togglePlayback(); }}),
      hoverMotion_(services.timers, hoverBarFade, 0.0,
                   [this](double opacity) { applyHoverOpacity(opacity); }) {
    get_style_context()->add_class("kv-regular-output");
    markdown_.setText(item_.message);
    bubble_.pack_start(markdown_, Gtk::PACK_SHRINK);
    frame_.add(bubble_);
    frame_.set_margin_bottom(hoverBarRoomBelow(item_.owner));
    add(frame_);
    buildHoverBar();
    // The code blocks were already highlighted when setText built them, so the first appearance
    // needs just the colours. Later changes must also colour the code again.
    applyAppearance();
    appearanceConnection_ = services_.appearance.changed().connect([this] {
        applyAppearance();
        markdown_.highlightCodeAgain();
    });
    voiceConnection_ = services_.voice.enabled.changed().connect([this](const bool&) { refreshHover(); });
    show_all();
    // Runs after show_all, so that the bar, its controls and the popover end up as the hover rules
    // want them for a row that is not hovered yet.
    refreshHover();
}

// Both connections hold lambdas that capture this. sigc++ can't track an object captured by a
// lambda, so without these calls a later change would run on a destroyed view.
RegularOutputView::~RegularOutputView() {
    appearanceConnection_.disconnect();
    voiceConnection_.disconnect();
}

// Called from the constructor's initializer list, before markdown_ exists, so it may use only
// members declared ahead of markdown_. The address of isCopied_ stays valid for the blocks because
// that field is also destroyed after markdown_.
MarkdownViewOptions RegularOutputView::markdownOptions() {
    MarkdownViewOptions options{
        .lineBreaks = LineBreaks::hard,
        .highlighting = item_.isStreaming ? Highlighting::off : Highlighting::on,
        .openLink =
            [this](const std::string& url) {
                Logger::info("Custom handling of URL: ", url);
                services_.links.openInSelectedTab(url, linkRequestTimeout);
            },
        .code = {.copy = [this](const std::string& code) { copyCode(code); }, .isCopied = &isCopied_},
    };
    if (services_.highlight)
        options.code.highlight = [this](Gtk::TextBuffer& buffer, const std::string& language) {
            // Reads the appearance at each call, so highlightCodeAgain gets the new colours
            // without new options.
            services_.highlight(buffer, language, services_.appearance.current());
        };
    return options;
}

void RegularOutputView::applyAppearance() {
    const auto appearance = services_.appearance.current();
    bubble_.setStyle(bubbleStyle(item_.owner, item_.type.kind, appearance));
    markdown_.setTableBorderColor(cssColor(tableBorderColor(item_.owner, item_.type.kind, appearance)));
}

bool RegularOutputView::update(const DebugOutputItem& item) {
    // Must be compared before item_ is overwritten. The end of streaming often leaves id and
    // message as they were, yet the row still has to pass the early return to get its
    // highlighting.
    const bool streamingChanged = item.isStreaming != item_.isStreaming;
    if (sameRow(item, item_) && !streamingChanged)
        return false;
    item_ = item;
    // The text goes in before the highlighting changes, so a message that stops streaming is
    // coloured in its final form.
    markdown_.setText(item_.message);
    markdown_.setHighlighting(item_.isStreaming ? Highlighting::off : Highlighting::on);
    return true;
}

void RegularOutputView::buildHoverBar() {
    hoverBar_.get_style_context()->add_class("kv-hover-bar");
    hoverBar_.set_halign(Gtk::ALIGN_END);
    hoverBar_.set_valign(Gtk::ALIGN_END);
    hoverBar_.pack_start(copyButton_, Gtk::PACK_SHRINK);
    hoverBar_.pack_start(playButton_, Gtk::PACK_SHRINK);
    // A widget is sigc::trackable, so this mem_fun connection ends with the view and the
    // destructor has no need to drop it.
    services_.voice.playbackEnded.connect(sigc::mem_fun(*this, &RegularOutputView::playbackEnded));

    feedbackButton_.set_relief(Gtk::RELIEF_NONE);
    feedbackButton_.set_label("Add Feedback");
    feedbackButton_.signal_clicked().connect([this] { openFeedback(); });
    hoverBar_.pack_start(feedbackButton_, Gtk::PACK_SHRINK);
    feedbackField_.set_placeholder_text("Enter feedback");
    setAccessibleName(feedbackField_, "Enter feedback");
    feedbackField_.signal_activate().connect([this] { commitFeedback(); });
    hoverBar_.pack_start(feedbackField_, Gtk::PACK_SHRINK);
    addLayer(hoverBar_, [this](Gtk::Widget&) { return placeHoverBar(); });
    // The bar and its controls show by the hover rules only, never by a parent's show_all.
    for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&hoverBar_, &copyButton_, &playButton_,
                                                                   &feedbackButton_, &feedbackField_})
        widget->set_no_show_all(true);
    copyButton_.show_all();
    playButton_.show_all();
    feedbackButton_.show_all();

    // The popover's content is made once, since code_ doesn't change after construction. Both
    // widgets are managed, so their containers own them.
    auto& scroller = *Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller.set_min_content_width(300);
    scroller.set_min_content_height(300);
    scroller.set_max_content_width(600);
    scroller.set_max_content_height(600);
    scroller.set_propagate_natural_width(true);
    scroller.set_propagate_natural_height(true);
    auto& codeLabel = *Gtk::make_managed<Gtk::Label>(code_.value_or(""));
    codeLabel.set_selectable(true);
    codeLabel.set_halign(Gtk::ALIGN_CENTER);
    codeLabel.set_valign(Gtk::ALIGN_CENTER);
    scroller.add(codeLabel);
    scroller.show_all();
    popover_.add(scroller);
    popover_.set_relative_to(*this);
    // A modal popover would grab input, and the pointer events that drive the row's hover state
    // would no longer reach it.
    popover_.set_modal(false);
}

void RegularOutputView::setHovered(bool hovered) {
    hovered_ = hovered;
    refreshHover();
}

// Works out every control from the current state instead of switching single ones, so it can be
// called after any change and as often as needed.
void RegularOutputView::refreshHover() {
    const bool internal = services_.isInternalUser();
    const auto controls = hoverControls({.owner = item_.owner,
                                         .voiceEnabled = services_.voice.enabled.get(),
                                         .internalUser = internal,
                                         .enableKnowledgeFeedback = services_.flag("enableKnowledgeFeedback"),
                                         .hasFeedback = feedback_.has_value()});
    auto has = [&](HoverControl control) {
        return std::find(controls.begin(), controls.end(), control) != controls.end();
    };
    // When the pointer leaves, the opacity is still above 0, so the bar stays visible for its fade
    // out, and applyHoverOpacity hides it at the end. The popover below has no fade and closes at
    // once.
    hoverBar_.set_visible(hovered_ || hoverMotion_.value() > 0);
    hoverMotion_.fadeTo(hovered_ ? 1.0 : 0.0);
    copyButton_.set_visible(has(HoverControl::copy));
    playButton_.set_visible(has(HoverControl::playback));
    const bool feedback = has(HoverControl::feedback);
    // The button and the entry field replace each other; at most one of them is visible.
    const bool fieldOpen = feedback && showTextFeedback_;
    feedbackButton_.set_visible(feedback && !fieldOpen);
    feedbackField_.set_visible(fieldOpen);

    const bool popover = showsCodePopover({.hovered = hovered_,
                                           .owner = item_.owner,
                                           .showCodePlan = services_.flag("showCodePlan"),
                                           .internalUser = internal,
                                           .hasCode = code_.has_value()});
    popover_.set_visible(popover);
}

void RegularOutputView::applyHoverOpacity(double opacity) {
    hoverBar_.set_opacity(opacity);
    // A fade in starts from 0 too; without the test of hovered_ its first step could hide the bar
    // that refreshHover has just shown.
    if (opacity <= 0 && !hovered_)
        hoverBar_.hide();
}

// Gives the bar its natural size and measures from the bottom of the text, not of the bubble, in
// this view's coordinates. The value of minimum is thrown away; it serves both calls as a place
// for the unused result.
Gdk::Rectangle RegularOutputView::placeHoverBar() {
    int minimum = 0, barWidth = 0, barHeight = 0;
    hoverBar_.get_preferred_width(minimum, barWidth);
    hoverBar_.get_preferred_height_for_width(barWidth, minimum, barHeight);
    int textX = 0, textY = 0;
    markdown_.translate_coordinates(*this, 0, 0, textX, textY);
    const auto frame = hoverBarFrame({.owner = item_.owner,
                                      .rowWidth = get_allocated_width(),
                                      .rowHeight = get_allocated_height(),
                                      .textBottom = textY + markdown_.get_allocated_height(),
                                      .barWidth = barWidth,
                                      .barHeight = barHeight});
    return Gdk::Rectangle(frame.x, frame.y, frame.width, frame.height);
}

void RegularOutputView::copyMessage() {
    services_.copyToClipboard(item_.message);
    Logger::info("Copied to clipboard");
    copyButton_.setSystemImageName(copiedSymbol);
    // A second press doesn't put off the first one's reset: with presses at 0 s and 2 s the icon
    // goes back at 3 s.
    resets_.after(copiedStateDuration, [this] { copyButton_.setSystemImageName(copySymbol); });
}

void RegularOutputView::copyCode(const std::string& code) {
    services_.copyToClipboard(code);
    // One flag serves all code blocks of the message, so they change together.
    isCopied_.set(true);
    resets_.after(copiedStateDuration, [this] { isCopied_.set(false); });
}

// The icon is the state: the plain microphone means idle, the struck-out one means that the next
// press stops. With voice off a press still changes the icon, but no reply starts and playback_
// stays empty.
void RegularOutputView::togglePlayback() {
    if (playButton_.systemImageName() == micSymbol) {
        playButton_.setSystemImageName(micOffSymbol);
        if (services_.voice.enabled.get())
            playback_ = services_.voice.speak(item_.message);
    } else {
        playButton_.setSystemImageName(micSymbol);
        // Cleared before the stop, so an end signal raised by the stop itself finds nothing to
        // match in this row.
        playback_.reset();
        services_.voice.stopPlayback();
    }
}

void RegularOutputView::playbackEnded(std::uint64_t playback) {
    // An empty optional never equals a number, so a row that isn't speaking ignores the end of
    // another row's reply.
    if (playback_ != playback)
        return;
    playback_.reset();
    playButton_.setSystemImageName(micSymbol);
}

void RegularOutputView::openFeedback() {
    showTextFeedback_ = true;
    // After feedback has been given the field can be opened again, but takes no input.
    feedbackField_.set_sensitive(!written_);
    refreshHover();
}

void RegularOutputView::commitFeedback() {
    const std::string text = feedbackField_.get_text();
    // written_ is never set back, so one view sends at most one feedback. Empty text leaves the
    // field open for another try.
    if (written_ || text.empty() || !feedback_)
        return;
    if (feedback_->feedbackAction)
        feedback_->feedbackAction(text);
    written_ = true;
    showTextFeedback_ = false;
    feedbackButton_.set_label("Feedback added");
    refreshHover();
}

} // namespace kv::app
