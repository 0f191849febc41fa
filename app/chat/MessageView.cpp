/*
 * Builds one chat row from an item and keeps it in step as the item changes. The constructor and
 * update() settle item_ and presentation_ first; build() then empties the row, asks makeContent()
 * for the content and packs it with a spacer and perhaps a tab icon. makeContent() reads only
 * those members and the services, and sends some contents through bubbled() for their background,
 * colour and side. Button callbacks reach item_ and the services through this, so they see the
 * values current at the click.
 */
#include "app/chat/MessageView.h"

#include "app/account/SignInView.h"
#include "app/chat/ChatBubbleStyle.h"
#include "app/chat/CodeBlockHighlighter.h"
#include "app/chat/FeedbackView.h"
#include "app/chat/ImageThumbnailView.h"
#include "app/chat/RecommendationLines.h"
#include "app/chat/SubtaskMonologueView.h"
#include "app/chat/SuggestionListView.h"
#include "app/chat/SummaryRecordingView.h"
#include "app/conversation/views/MessageBubble.h"
#include "app/conversation/views/MonologueView.h"
#include "app/conversation/views/RegularOutputView.h"
#include "app/conversation/views/WidthCapBin.h"
#include "app/ui/FaviconImage.h"
#include "app/ui/HoverAwareView.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/LoadingIndicators.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace kv::app {

// The lambda captures nothing, so the returned function depends on no object's lifetime.
std::function<void(Gtk::TextBuffer&, const std::string&, Appearance)> chatCodeHighlighter() {
    return [](Gtk::TextBuffer& buffer, const std::string& language, Appearance appearance) {
        CodeBlockHighlighter::applyTo(buffer, language, appearance);
    };
}

namespace {

constexpr int rowSpacing = 10; // below each row

// The label is managed, so the container it is packed into owns it. WRAP_WORD_CHAR breaks inside a
// word when the word alone is longer than the line, so a long address cannot force the row wider.
Gtk::Label& wrappedLabel(const std::string& text) {
    auto& label = *Gtk::make_managed<Gtk::Label>(text);
    label.set_line_wrap(true);
    label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label.set_justify(Gtk::JUSTIFY_CENTER);
    label.set_selectable(true);
    return label;
}

// The override is set on this one widget and wins over the colour from the stylesheet.
void paint(Gtk::Widget& widget, const Rgba& color) {
    Gdk::RGBA rgba;
    rgba.set_rgba(color.red, color.green, color.blue, color.alpha);
    widget.override_color(rgba);
}

} // namespace

// item_ is declared before presentation_, so it is initialised first; presentationFor() must read
// item_, because the parameter has been moved from by then.
MessageView::MessageView(ChatServices& services, DebugOutputItem item,
                         std::function<void(const std::string&)> recommendationCallback)
    : services_(services), item_(std::move(item)), recommendationCallback_(std::move(recommendationCallback)),
      presentation_(presentationFor(item_)) {
    set_visible_window(false);
    get_style_context()->add_class("kv-message-row");
    // row_ is added once and stays for the life of the view; build() only changes what is in it.
    add(row_);
    trackHover(*this, [this](bool hovering) { setHovered(hovering); });
    build();
    row_.show();
}

MessageView::~MessageView() = default;

void MessageView::setHovered(bool hovered) {
    if (auto* regular = dynamic_cast<RegularOutputView*>(content_.get()))
        regular->setHovered(hovered);
    if (auto* picture = dynamic_cast<ImageThumbnailView*>(content_.get()))
        picture->setHovered(hovered);
}

void MessageView::update(const DebugOutputItem& item) {
    const auto presentation = presentationFor(item);
    // Owner and the presence of a tab count as shape because build() turns them into the spacer's
    // side and the icon, which a content's own update() cannot change.
    const bool sameShape = presentation == presentation_ && item.owner == item_.owner &&
                           static_cast<bool>(item.tab) == static_cast<bool>(item_.tab);
    if (sameShape) {
        if (auto* regular = dynamic_cast<RegularOutputView*>(content_.get())) {
            item_ = item;
            regular->update(item);
            return;
        }
        if (auto* monologue = dynamic_cast<MonologueView*>(content_.get())) {
            item_ = item;
            monologue->update(item);
            return;
        }
        if (auto* card = dynamic_cast<SubtaskMonologueView*>(content_.get())) {
            item_ = item;
            card->update(item);
            return;
        }
        // Contents that cannot follow an item are kept while message, type and active flag are
        // equal. If a system 1 card goes from active to inactive, the presentation is still
        // feedback but the flag differs, so the row is built again and loses its continue action.
        if (item.message == item_.message && item.type == item_.type && item.active == item_.active) {
            // The item is replaced even though nothing is rebuilt, because the feedback closures
            // hand item_ to their actions.
            item_ = item;
            return;
        }
    }
    item_ = item;
    // This has to be stored before build(), since makeContent() switches on it.
    presentation_ = presentation;
    build();
}

// Puts a managed child into a managed bubble, and that into the returned widget, so the caller's
// pointer owns the whole chain. With capped the bubble is held to messageWidthShare; without it
// the bubble takes its natural width at the author's side.
std::unique_ptr<Gtk::Widget> MessageView::bubbled(Gtk::Widget& child, int padding, bool capped) {
    const auto appearance = services_.messages.appearance.current();
    auto* bubble = Gtk::make_managed<MessageBubble>();
    bubble->pack_start(child, Gtk::PACK_SHRINK);
    auto style = messageBubble(item_.owner, item_.type.kind, appearance);
    style.padding = padding;
    bubble->setStyle(style);
    // Zero padding still leaves 8 pixels above and below the child, so only the sides are bare.
    // The suggestions and the loading dots use this.
    if (padding == 0) {
        child.set_margin_top(8);
        child.set_margin_bottom(8);
    }
    paint(child, messageTextColor(item_.owner, item_.type.kind, appearance));
    const auto edge = item_.owner == DebugOutputItemOwner::user ? Edge::trailing : Edge::leading;
    if (!capped) {
        // Alignment needs spare width around the bubble, which the plain vertical box gives it.
        bubble->set_halign(edge == Edge::trailing ? Gtk::ALIGN_END : Gtk::ALIGN_START);
        // Bubble and child are shown here because build() calls show_all() only for plain
        // contents; for the others it shows just the row's direct children.
        bubble->show();
        child.show();
        auto holder = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        holder->pack_start(*bubble, Gtk::PACK_SHRINK);
        holder->show();
        return holder;
    }
    auto cap = std::make_unique<WidthCapBin>(messageWidthShare, edge);
    cap->add(*bubble);
    bubble->show();
    child.show();
    return cap;
}

// Null means that the row has nothing to show, and build() then collapses it.
std::unique_ptr<Gtk::Widget> MessageView::makeContent() {
    using P = MessagePresentation;
    const auto appearance = services_.messages.appearance.current();
    switch (presentation_) {
    case P::picture: {
        // The image can be dereferenced because presentationFor() chooses a picture only when the
        // item has one, and item_ and presentation_ are stored together.
        auto& picture = *Gtk::make_managed<ImageThumbnailView>(services_, *item_.image, item_.originalImage);
        return bubbled(picture, 8, true);
    }
    case P::markdown: {
        // An error shares the Markdown view but is given neither feedback nor text.
        const bool regular = item_.type.kind == DebugOutputItemKind::regular;
        return std::make_unique<RegularOutputView>(services_.messages, item_,
                                                   regular ? item_.type.feedback : std::nullopt,
                                                   regular ? item_.type.text : std::nullopt);
    }
    case P::suggestions: {
        // Follow-up questions of which none could be used show nothing, not their heading alone.
        if (recommendationLines(item_.type.text.value_or("")).empty())
            return nullptr;
        auto& list =
            *Gtk::make_managed<SuggestionListView>(item_, appearance, [this](const std::string& text) {
                if (recommendationCallback_)
                    recommendationCallback_(text);
            });
        return bubbled(list, 0, false);
    }
    case P::feedback: {
        const auto form = feedbackFormFor(item_);
        // Success actions take precedence: the replay actions are looked at only when there are
        // none. With neither, the question is shown with no action set.
        FeedbackActions actions;
        // The closures see the row's item as it is at the click.
        if (const auto& success = item_.type.successActions) {
            actions.yesAction = [this] { item_.type.successActions->yesAction(item_); };
            actions.noAction = [this] { item_.type.successActions->noAction(item_); };
            // Both conditions are tested while building: an inactive system 1 card, a system 2
            // card or a missing function leaves system2Action unset.
            if (form.continueButton && success->callSystem2Action)
                actions.system2Action = [this] { item_.type.successActions->callSystem2Action(item_); };
        } else if (item_.type.replayActions) {
            actions.yesAction = [this] { item_.type.replayActions->likeAction(item_); };
            actions.noAction = [this] { item_.type.replayActions->dislikeAction(item_); };
            actions.textfeedbackAction = [this](const std::string& text) {
                // This function is optional and is tested when the text is sent, not when the bar
                // is built.
                if (item_.type.replayActions->feedbackAction)
                    item_.type.replayActions->feedbackAction(text);
            };
        }
        return std::make_unique<FeedbackView>(form.question, std::move(actions), appearance);
    }
    case P::summary:
        return std::make_unique<SummaryRecordingView>(services_, item_.type.text.value_or(""));
    case P::signInNotice: {
        auto& column = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
        column.pack_start(wrappedLabel(item_.message.empty() ? "You have not yet signed in. Please sign in."
                                                             : item_.message),
                          Gtk::PACK_SHRINK);
        // Without an authentication service the notice is the text alone.
        if (services_.authentication)
            column.pack_start(*Gtk::make_managed<SignInView>(*services_.authentication), Gtk::PACK_SHRINK);
        return bubbled(column, 8, true);
    }
    case P::accessibilityNotice: {
        auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
        column->pack_start(wrappedLabel(item_.message), Gtk::PACK_SHRINK);
        auto& button = *Gtk::make_managed<KevoltaButton>(KevoltaButton::Options{
            .style = KevoltaButton::Style::toolbar, .text = "Open System Settings", .action = [this] {
                // The handler is looked up at the click, so one set on the services after the row
                // was built is still used, and with none the button does nothing. The update and
                // model notices below work the same way.
                if (services_.openAccessibilitySettings)
                    services_.openAccessibilitySettings();
            }});
        button.set_halign(Gtk::ALIGN_CENTER);
        column->pack_start(button, Gtk::PACK_SHRINK);
        return column;
    }
    case P::versionNotice: {
        auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
        column->pack_start(wrappedLabel(item_.message), Gtk::PACK_SHRINK);
        auto& button = *Gtk::make_managed<KevoltaButton>(KevoltaButton::Options{
            .style = KevoltaButton::Style::toolbar, .text = "🔄 Check for update", .action = [this] {
                if (services_.checkForUpdates)
                    services_.checkForUpdates();
            }});
        button.set_halign(Gtk::ALIGN_CENTER);
        column->pack_start(button, Gtk::PACK_SHRINK);
        return column;
    }
    case P::modelNotice: {
        auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
        column->pack_start(wrappedLabel(item_.message), Gtk::PACK_SHRINK);
        auto& button = *Gtk::make_managed<KevoltaButton>(KevoltaButton::Options{
            .style = KevoltaButton::Style::toolbar, .text = modelSettingsButtonText, .action = [this] {
                if (services_.openModelSettings)
                    services_.openModelSettings();
            }});
        button.set_halign(Gtk::ALIGN_CENTER);
        column->pack_start(button, Gtk::PACK_SHRINK);
        return column;
    }
    case P::loadingDots: {
        // The dots take their colour as an option, the same one that bubbled() puts on the child.
        auto& dots = *Gtk::make_managed<JumpingDotsView>(
            JumpingDotsView::Options{.color = messageTextColor(item_.owner, item_.type.kind, appearance)});
        // The animation holds no text, so a screen reader needs this name.
        dots.get_accessible()->set_name("Agent working");
        // These margins stand in for the side padding that a padding of 0 leaves out.
        dots.set_margin_start(10);
        dots.set_margin_end(10);
        return bubbled(dots, 0, true);
    }
    case P::monologue:
        return std::make_unique<MonologueView>(services_.messages, Expand::expanded, item_);
    case P::subtaskCard:
        return std::make_unique<SubtaskMonologueView>(services_, item_);
    }
    // Unlike null, this empty box counts as content, so the row would keep its spacing.
    return std::make_unique<Gtk::Box>();
}

void MessageView::build() {
    // get_children() returns a copy of the list, so removing while looping is allowed. The managed
    // spacers are destroyed by the removal; the content and the icon belong to the unique pointers
    // and go with the resets that follow.
    for (auto* child : row_.get_children())
        row_.remove(*child);
    content_.reset();
    tabIcon_.reset();
    ++builds_;
    const bool user = item_.owner == DebugOutputItemOwner::user;
    if (user) {
        auto& spacer = *Gtk::make_managed<Gtk::Box>();
        row_.pack_start(spacer, Gtk::PACK_EXPAND_WIDGET);
    }
    if (showsTabIcon(item_)) {
        // A missing lookup function and a tab without a favicon both end in the generic browser
        // icon.
        const auto favicon = services_.tabFavicon ? services_.tabFavicon(*item_.tab) : std::nullopt;
        if (favicon) {
            tabIcon_ = std::make_unique<FaviconImage>(favicon);
        } else {
            auto icon = std::make_unique<Gtk::Image>();
            icon->set_from_icon_name("web-browser-symbolic", Gtk::ICON_SIZE_MENU);
            tabIcon_ = std::move(icon);
        }
        // Aligned to the top, the icon stays beside the first line of a tall message instead of at
        // its middle.
        tabIcon_->set_valign(Gtk::ALIGN_START);
        row_.pack_start(*tabIcon_, Gtk::PACK_SHRINK);
    }
    content_ = makeContent();
    // A row with nothing to show takes no room in the chat.
    const bool nothing = !content_;
    // The empty box keeps content_ non-null for the packing below and for callers of content().
    if (nothing)
        content_ = std::make_unique<Gtk::Box>();
    row_.set_margin_bottom(nothing ? 0 : rowSpacing);
    // Apart from Markdown, these are the contents built with a width cap. They get the row's spare
    // width so that the cap is taken from the row and not from the content's own size.
    const bool fills = presentation_ == MessagePresentation::markdown ||
                       presentation_ == MessagePresentation::picture ||
                       presentation_ == MessagePresentation::loadingDots ||
                       presentation_ == MessagePresentation::signInNotice;
    row_.pack_start(*content_, fills ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
    if (!user) {
        auto& spacer = *Gtk::make_managed<Gtk::Box>();
        // In an agent row exactly one of content and spacer expands. For a feedback bar it is the
        // spacer, which holds the bar to the left at its natural width; for Markdown it is the
        // content.
        row_.pack_start(spacer, fills ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
    }
    // Contents show their own parts; notices and dots have none governed by rules.
    const bool plainContent = presentation_ == MessagePresentation::signInNotice ||
                              presentation_ == MessagePresentation::accessibilityNotice ||
                              presentation_ == MessagePresentation::versionNotice ||
                              presentation_ == MessagePresentation::modelNotice ||
                              presentation_ == MessagePresentation::loadingDots;
    if (plainContent)
        content_->show_all();
    // Only direct children are shown, since show_all() on the row would also reveal parts that a
    // content keeps hidden.
    for (auto* child : row_.get_children())
        child->show();
}

} // namespace kv::app
