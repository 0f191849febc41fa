/*
 * Shows tabs as clickable cards that keep up with their tab. A TabCard builds its layout once;
 * later changes to the tab's title, icon, address or screenshot go through showTab, which fills
 * that layout again. MiniTabsOverviewView instead replaces its whole set of cards when the tab's
 * children change. The handlers connected to tabs capture the widget's address, and tabs are
 * shared and may live longer, so the destructors have to cut those connections.
 */
#include "app/navigation/TabCards.h"

#include "app/navigation/NavigationStyle.h"
#include "app/navigation/TabListRows.h"
#include "app/ui/GridFlowLayout.h"
#include "app/ui/HoverAwareView.h"

namespace kv::app {

TabCard::TabCard(CardSize size, std::shared_ptr<Browser> browser, BrowserTabPtr tab, bool isHovered,
                 std::function<void()> onTap)
    : size_(size), browser_(std::move(browser)), tab_(std::move(tab)), onTap_(std::move(onTap)),
      isHovered_(isHovered), column_(Gtk::ORIENTATION_VERTICAL, 0), titleRow_(Gtk::ORIENTATION_HORIZONTAL, 6),
      iconSlot_(Gtk::ORIENTATION_HORIZONTAL),
      picture_(size == CardSize::large ? ScreenshotFit::aspect : ScreenshotFit::stretch) {
    installNavigationStyle();
    column_.get_style_context()->add_class("kv-tab-card");
    setStyleClass(column_, "mini", size_ == CardSize::mini);
    column_.set_border_width(size_ == CardSize::large ? 13 : 6);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_single_line_mode(true);
    title_.get_style_context()->add_class("kv-card-title");
    titleRow_.pack_start(iconSlot_, Gtk::PACK_SHRINK);
    // The large card's title keeps its own width so that icon and title can be centred together;
    // the small card's title expands over the space beside the icon.
    titleRow_.pack_start(title_, size_ == CardSize::large ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
    if (size_ == CardSize::large) {
        titleRow_.set_halign(Gtk::ALIGN_CENTER);
        titleRow_.set_margin_bottom(13);
    } else {
        // The title asks for no width of its own: the card is as wide as its picture, and the
        // title takes what the icon leaves of that, left-aligned.
        title_.set_xalign(0);
        title_.set_width_chars(1);
        title_.set_max_width_chars(1);
        titleRow_.set_margin_bottom(6);
    }
    column_.pack_start(titleRow_, Gtk::PACK_SHRINK);
    column_.pack_start(picture_, size_ == CardSize::large ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
    add(column_);

    // Without a visible window the box only catches events; the look comes from the style classes
    // on column_.
    set_visible_window(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    // The callback holds its own reference to the flag, so a hover report that arrives after the
    // card is gone finds false and leaves the destroyed object alone.
    trackHover(*this, [this, alive = alive_](bool hovering) {
        if (*alive)
            setHovered(hovering);
    });
    signal_button_press_event().connect([this](GdkEventButton* event) {
        // GTK reports a double click as two presses plus an extra event of another type. Skipping
        // that one makes the action run twice, not three times.
        if (event->type != GDK_BUTTON_PRESS || event->button != 1)
            return true;
        if (onTap_)
            onTap_();
        else
            browser_->selectTab(tab_);
        return true;
    });
    auto changed = [this](const auto&) { showTab(); };
    connections_.push_back(tab_->pageDisplayTitle.changed().connect(changed));
    connections_.push_back(tab_->faviconUrl.changed().connect(changed));
    // The address is watched for the icon's sake: without a favicon, tabIcon goes by the address's
    // scheme.
    connections_.push_back(tab_->url.changed().connect(changed));
    connections_.push_back(tab_->screenshot.changed().connect(changed));
    // Comes before showTab, which hides the icon slot when there is no icon; calling show_all
    // afterwards would make the slot visible again.
    show_all();
    showTab();
    // Applies the starting state, which the initialiser only stored, to the style class.
    setHovered(isHovered_);
}

TabCard::~TabCard() {
    *alive_ = false;
    for (auto& connection : connections_)
        connection.disconnect();
}

void TabCard::showTab() {
    title_.set_text(tab_->pageDisplayTitle.get());
    get_accessible()->set_name(tab_->pageDisplayTitle.get());
    // get_children returns a separate vector, so removing widgets does not disturb the loop.
    for (auto* child : iconSlot_.get_children())
        iconSlot_.remove(*child);
    const auto icon = tabIcon(*tab_);
    if (auto* widget = tabIconWidget(icon, *tab_)) {
        iconSlot_.pack_start(*widget, Gtk::PACK_SHRINK);
        widget->show_all();
    }
    // A visible empty slot would still cost the row its 6 pixels of spacing and push the title
    // aside.
    iconSlot_.set_visible(icon != TabIcon::none);
    picture_.setImage(tab_->screenshot.get());
}

void TabCard::setHovered(bool hovered) {
    isHovered_ = hovered;
    setStyleClass(column_, "hovered", hovered);
}

MiniTabsOverviewView::MiniTabsOverviewView(std::shared_ptr<Browser> browser, BrowserTabPtr tab, bool expanded,
                                           MainLoopPost post)
    : browser_(std::move(browser)), tab_(std::move(tab)), expanded_(expanded), post_(std::move(post)),
      outer_(Gtk::ORIENTATION_HORIZONTAL, 0) {
    installNavigationStyle();
    set_shadow_type(Gtk::SHADOW_NONE);
    if (expanded_) {
        set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        set_propagate_natural_height(true);
        flow_ = std::make_unique<GridFlowLayout>(GridFlowLayout::Options{
            .horizontal = FlowHorizontal::leading, .vertical = FlowVertical::center, .spacing = {10, 10}});
        outer_.set_margin_top(10);
        outer_.set_margin_bottom(20);
        outer_.pack_start(*flow_, Gtk::PACK_EXPAND_WIDGET);
    } else {
        set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
        set_propagate_natural_height(true);
        flow_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
        outer_.set_margin_start(20);
        outer_.set_margin_end(20);
        outer_.set_margin_top(10);
        outer_.set_margin_bottom(20);
        outer_.pack_start(*flow_, Gtk::PACK_SHRINK);
        // Runs each time the strip is mapped, so returning to it refreshes the children's pictures
        // again.
        signal_map().connect([this] { refreshChildScreenshots(tab_, post_); });
    }
    add(outer_);
    children_ = tab_->children.changed().connect([this](const auto&) { rebuild(); });
    rebuild();
    show_all();
}

MiniTabsOverviewView::~MiniTabsOverviewView() {
    children_.disconnect();
}

void MiniTabsOverviewView::rebuild() {
    // Destroying a card also takes it out of flow_, so the container is empty before the new cards
    // go in.
    cards_.clear();
    for (const auto& child : tab_->children.get()) {
        cards_.push_back(std::make_unique<TabsOverviewMiniTabView>(browser_, child));
        flow_->add(*cards_.back());
        cards_.back()->show();
    }
}

// The pointers are borrowed: the next rebuild destroys the cards behind them, so a caller must not
// keep them past a change of the tab's children.
std::vector<TabsOverviewMiniTabView*> MiniTabsOverviewView::cards() const {
    std::vector<TabsOverviewMiniTabView*> shown;
    for (const auto& card : cards_)
        shown.push_back(card.get());
    return shown;
}

} // namespace kv::app
