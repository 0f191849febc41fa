/*
 * Shows a monologue as a card with a title row and a detail area that a click opens or closes.
 * expand_ and item_ hold the state; update and toggle change them and then run applyTitle and
 * rebuildDetail, which derive the chevron, the card's width and the detail from both. The detail
 * holds at most one of three children: the full text as Markdown, a subtask's latest lines, or the
 * latest action. Each is created when its turn comes and deleted when it ends.
 */
#include "app/conversation/views/MonologueView.h"

#include "app/conversation/views/MessageRowRules.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/SymbolIcons.h"

#include <cmath>

namespace kv::app {

// The card's surface: takes clicks and draws the rounded background.
class MonologueView::Card : public Gtk::EventBox {
public:
    // The event box has no visible window of its own, so the card paints straight onto its
    // parent's window and the area outside the rounded corners shows what lies behind.
    explicit Card(MonologueView& owner) : owner_(owner) {
        set_visible_window(false);
        add_events(Gdk::BUTTON_PRESS_MASK);
        get_style_context()->add_class("kv-monologue-card");
        set_app_paintable(true);
    }

protected:
    bool on_button_press_event(GdkEventButton* event) override {
        // GTK reports a double click as two plain presses plus a separate double-press event.
        // Checking the type leaves that extra event out, so a double click toggles twice, not
        // three times.
        if (event->type == GDK_BUTTON_PRESS && event->button == 1)
            owner_.toggle();
        // Presses of other buttons are reported as handled too, so none of them travels on to the
        // parents.
        return true;
    }
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const double w = get_allocated_width(), h = get_allocated_height(), r = 6;
        const auto color = colorValue(NamedColor::quickBarBackground, owner_.services_.appearance.current());
        // Four quarter circles, clockwise from the top right; cairo joins the end of one arc to
        // the start of the next with a straight line, which makes the sides.
        cr->begin_new_sub_path();
        cr->arc(w - r, r, r, -M_PI / 2, 0);
        cr->arc(w - r, h - r, r, 0, M_PI / 2);
        cr->arc(r, h - r, r, M_PI / 2, M_PI);
        cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        // The opacity here replaces the catalogue colour's own alpha: full while the item is
        // active, a quarter otherwise.
        cr->set_source_rgba(color.red, color.green, color.blue, owner_.item_.active ? 1.0 : 0.25);
        cr->fill();
        return Gtk::EventBox::on_draw(cr);
    }

private:
    MonologueView& owner_;
};

// The frame calls this as its edge rule. The limit itself still counts as narrow: 400 centres the
// card, 401 puts it at the leading edge.
Edge monologueCardEdge(int rowWidth) {
    return rowWidth > 400 ? Edge::leading : Edge::center;
}

std::optional<std::string> latestAction(const DebugOutputItem& item) {
    if (item.monologueDisplay.empty())
        return std::nullopt;
    return item.monologueDisplay.back().action;
}

namespace {

// An action that is present but empty counts as none, so the detail and the chevron stay hidden
// for it.
bool hasLatestAction(const DebugOutputItem& item) {
    const auto action = latestAction(item);
    return action && !action->empty();
}

} // namespace

// The card receives this view while it is still being built, which works because Card's
// constructor does no more with it than store the reference.
MonologueView::MonologueView(MessageViewServices& services, Expand expand, DebugOutputItem item)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), services_(services),
      // A subtask's monologue starts collapsed when first shown.
      expand_(expand == Expand::expanded && !item.isAsyncSubtask), item_(std::move(item)),
      resets_(services.timers), frame_(1.0, Edge::leading, CapFill::whole),
      card_(*Gtk::make_managed<Card>(*this)) {
    get_style_context()->add_class("kv-monologue");
    title_.set_xalign(0);
    title_.set_hexpand(true);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    titleRow_.set_border_width(9);
    titleRow_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
    titleRow_.pack_end(chevron_, Gtk::PACK_SHRINK);
    column_.pack_start(titleRow_, Gtk::PACK_SHRINK);
    column_.pack_start(separator_, Gtk::PACK_SHRINK);
    detail_.set_margin_top(6);
    detail_.set_margin_bottom(8);
    detail_.set_margin_start(8);
    detail_.set_margin_end(8);
    column_.pack_start(detail_, Gtk::PACK_SHRINK);
    card_.add(column_);
    frame_.add(card_);
    frame_.setEdgeRule(monologueCardEdge);
    pack_start(frame_, Gtk::PACK_EXPAND_WIDGET);

    action_.set_xalign(0);
    action_.set_single_line_mode(true);
    action_.get_style_context()->add_class("kv-secondary-small");

    // applyTitle and rebuildDetail decide whether these three are visible. Without this flag the
    // show_all at the end would show them regardless.
    for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&chevron_, &separator_, &detail_})
        widget->set_no_show_all(true);
    appearanceConnection_ = services_.appearance.changed().connect([this] {
        card_.queue_draw();
        if (lines_)
            lines_->highlightCodeAgain();
    });
    applyTitle();
    rebuildDetail();
    show_all();
}

MonologueView::~MonologueView() {
    // The handler captures this view, and the appearance source is not owned by it, so the
    // connection must end here.
    appearanceConnection_.disconnect();
}

int MonologueView::cardMaxWidth() const {
    return item_.active || expand_ ? wideCard : narrowCard;
}

// An empty result means no chevron. It takes both an action to show when collapsed and lines to
// show when expanded.
std::string MonologueView::chevronSymbol() const {
    if (!hasLatestAction(item_) || item_.monologue.empty())
        return {};
    return expand_ ? "chevron.compact.up" : "chevron.compact.down";
}

void MonologueView::update(const DebugOutputItem& item) {
    item_ = item;
    applyTitle();
    rebuildDetail();
    card_.queue_draw();
}

// Closing is possible at any time, but opening needs lines: with an empty monologue a click leaves
// the card collapsed.
void MonologueView::toggle() {
    if (expand_)
        expand_ = false;
    else if (!item_.monologue.empty())
        expand_ = true;
    applyTitle();
    rebuildDetail();
}

void MonologueView::applyTitle() {
    // The title is parsed as markup, so its special characters are escaped first and the bold tags
    // added afterwards; the other way round the tags would show as text.
    const auto text = escapeMarkup(item_.monologueTitle);
    title_.set_markup(item_.active ? "<b>" + text + "</b>" : text);
    setAccessibleName(title_, item_.monologueTitle);
    const auto symbol = chevronSymbol();
    chevron_.set_visible(!symbol.empty());
    if (!symbol.empty()) {
        const auto icon = iconNameForSymbol(symbol);
        // When the symbol has no mapped icon, a standard arrow pointing the same way is used.
        chevron_.set_from_icon_name(icon      ? std::string(*icon)
                                    : expand_ ? "pan-up-symbolic"
                                              : "pan-down-symbolic",
                                    Gtk::ICON_SIZE_MENU);
        setAccessibleName(chevron_, symbol);
    }
    frame_.setMaxWidth(cardMaxWidth());
}

std::string MonologueView::joinedLines() const {
    std::string out;
    for (const auto& line : item_.monologue) {
        // The blank line makes each entry a Markdown paragraph of its own. Testing out rather than
        // the index means that empty entries at the start add no separator.
        if (!out.empty())
            out += "\n\n";
        out += line;
    }
    return out;
}

void MonologueView::rebuildDetail() {
    const bool detail = hasLatestAction(item_);
    separator_.set_visible(detail);
    detail_.set_visible(detail);
    // At most one of these is true, and none without a latest action. An expanded subtask shows
    // its full lines like other items; isAsyncSubtask matters only when collapsed.
    const bool showLines = detail && expand_;
    const bool showSubtask = detail && !expand_ && item_.isAsyncSubtask;
    const bool showAction = detail && !expand_ && !item_.isAsyncSubtask;

    if (showLines && !lines_) {
        MarkdownViewOptions options{
            .highlighting = Highlighting::on,
            .tableBorderColor =
                cssColor(tableBorderColor(item_.owner, item_.type.kind, services_.appearance.current())),
            .openLink =
                [this](const std::string& url) {
                    services_.links.openInSelectedTab(url, linkRequestTimeout);
                },
            .code = {.copy =
                         [this](const std::string& code) {
                             services_.copyToClipboard(code);
                             // The flag goes up at once and comes down after copiedStateDuration.
                             // The Markdown view is given its address, so isCopied_ has to outlive
                             // lines_.
                             isCopied_.set(true);
                             resets_.after(copiedStateDuration, [this] { isCopied_.set(false); });
                         },
                     .isCopied = &isCopied_},
        };
        if (services_.highlight)
            options.code.highlight = [this](Gtk::TextBuffer& buffer, const std::string& language) {
                // The appearance is read at each call, not when the view is created, so
                // highlightCodeAgain picks up the new one after a change.
                services_.highlight(buffer, language, services_.appearance.current());
            };
        lines_ = std::make_unique<MarkdownView>(std::move(options));
        detail_.pack_start(*lines_, Gtk::PACK_EXPAND_WIDGET);
        lines_->show();
    } else if (!showLines && lines_) {
        // The view is owned by lines_, so it leaves the box before reset deletes it.
        detail_.remove(*lines_);
        lines_.reset();
    }
    if (lines_)
        lines_->setText(joinedLines());

    if (showSubtask && !subtask_) {
        // The constructor already takes in the item's lines, so update is left to the last branch,
        // for a view that was there before.
        subtask_ = std::make_unique<MonologueAsyncSubtaskCollapsedView>(item_);
        detail_.pack_start(*subtask_, Gtk::PACK_EXPAND_WIDGET);
    } else if (!showSubtask && subtask_) {
        detail_.remove(*subtask_);
        subtask_.reset();
    } else if (subtask_) {
        subtask_->update(item_);
    }

    if (showAction && !actionScroller_) {
        actionScroller_ = std::make_unique<Gtk::ScrolledWindow>();
        // The external policy shows no scrollbar and does not ask for the label's full width, so a
        // long action is cut off at the card's edge instead of widening it.
        actionScroller_->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
        actionScroller_->set_hexpand(true);
        actionScroller_->add(action_);
        detail_.pack_start(*actionScroller_, Gtk::PACK_EXPAND_WIDGET);
        actionScroller_->show_all();
    } else if (!showAction && actionScroller_) {
        // action_ is used again at the next collapse, so it is taken out before its scroller is
        // deleted.
        actionScroller_->remove();
        detail_.remove(*actionScroller_);
        actionScroller_.reset();
    }
    action_.set_text(latestAction(item_).value_or(""));
}

} // namespace kv::app
