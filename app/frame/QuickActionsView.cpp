/*
 * Draws the strip of tab chips and panel controls and turns clicks into changes of the browser and
 * the window variables. The strip listens to those same objects: the active view sets the
 * highlight of the two panel controls, the tab list rebuilds the chips, and the selected tab
 * decides whose agent shows the dots. A click sets that state and the listeners redraw, so a
 * change made elsewhere shows in the same way. The constructor connects first and then runs each
 * update once for the current state.
 */
#include "app/frame/QuickActionsView.h"

#include "app/frame/FrameRules.h"
#include "app/frame/FrameStyle.h"
#include "app/ui/FaviconImage.h"

#include <glibmm/main.h>

#include <algorithm>

namespace kv::app {

namespace {

using View = WindowVariables::View;

// Fractions at or above the limit are left alone, so an open side area keeps its width.
void reopenCollapsed(WindowVariables& windowVariables) {
    if (windowVariables.sidebarFraction().get() < WindowVariables::collapsedBelow)
        windowVariables.setSidebarFraction(quickActionsReopenFraction);
}

// The selected flag is borrowed: it belongs to the view, which declares it before the buttons and
// so destroys it after them. Null is for a control with no selected state.
KevoltaButton::Options control(const char* symbol, std::optional<std::string> tip,
                               std::optional<NamedControl> name, platform::Published<bool>* selected,
                               std::function<void()> action) {
    KevoltaButton::Options options;
    options.style = KevoltaButton::Style::ghost;
    options.size = KevoltaButton::Size::big;
    options.systemImageName = symbol;
    options.tip = std::move(tip);
    options.fixedName = name;
    options.isSelected = selected;
    options.action = std::move(action);
    return options;
}

} // namespace

// Leaves the blank flag alone, so a blank tab stays blank beside the chat.
void openChatPanel(WindowVariables& windowVariables) {
    reopenCollapsed(windowVariables);
    windowVariables.activeView.set(View::chat);
}

void openSavedActionsPanel(WindowVariables& windowVariables, BrowserTab& tab) {
    reopenCollapsed(windowVariables);
    tab.isBlankTab.set(false);
    windowVariables.activeView.set(View::bookmark);
}

// The tab must not be null, as its icon, title and web view are read without a check.
QuickActionsTabView::QuickActionsTabView(std::shared_ptr<Browser> browser, BrowserTabPtr tab,
                                         std::function<void()> onSelect)
    : browser_(std::move(browser)), tab_(std::move(tab)), onSelect_(std::move(onSelect)) {
    installFrameStyle();
    get_style_context()->add_class("kv-quick-tab");
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_RELEASE_MASK);
    if (tab_->faviconUrl.get()) {
        favicon_ = std::make_unique<FaviconImage>(tab_->faviconUrl.get());
        // 20 pixels and a margin of 10 on each side make 40, the size that a chip without an icon
        // is given below.
        favicon_->set_size_request(20, 20);
        favicon_->set_margin_top(10);
        favicon_->set_margin_bottom(10);
        favicon_->set_margin_start(10);
        favicon_->set_margin_end(10);
        row_.pack_start(*favicon_, Gtk::PACK_SHRINK);
    } else {
        row_.set_size_request(40, 40);
    }
    row_.set_margin_start(2);
    add(row_);
    get_accessible()->set_name(tab_->pageDisplayTitle.get());
    signal_enter_notify_event().connect([this](GdkEventCrossing*) {
        hovered_ = true;
        restyle();
        return false;
    });
    signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
        // An inferior crossing means the pointer went into a child window and is still over the
        // chip, so the hover stays.
        if (event->detail != GDK_NOTIFY_INFERIOR) {
            hovered_ = false;
            restyle();
        }
        return false;
    });
    signal_button_release_event().connect([this](GdkEventButton* event) {
        if (event->button == 1 && onSelect_)
            onSelect_();
        return true;
    });
    connections_.push_back(
        browser_->selectedBrowserTab.changed().connect([this](const BrowserTabPtr&) { restyle(); }));
    restyle();
}

QuickActionsTabView::~QuickActionsTabView() {
    for (auto& c : connections_)
        c.disconnect();
}

// Compares web views by address, so two tab objects that share one web view count as the same tab.
bool QuickActionsTabView::isSelectedTab() const {
    const BrowserTabPtr& selected = browser_->selectedBrowserTab.get();
    return selected && &selected->webView() == &tab_->webView();
}

void QuickActionsTabView::restyle() {
    auto style = get_style_context();
    const bool selected = isSelectedTab();
    if (selected)
        style->add_class("selected");
    else
        style->remove_class("selected");
    // Selection wins over hovering, but hovered_ is kept, so a chip that loses the selection under
    // the pointer shows the hover at once.
    if (!selected && hovered_)
        style->add_class("hovered");
    else
        style->remove_class("hovered");
}

QuickActionsView::QuickActionsView(FrameContext& context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(context),
      newTab_(control("plus", std::nullopt, NamedControl::newTab, nullptr,
                      [this] { context_.browser->createTab(); })),
      chat_(control("bubble", "Chat", std::nullopt, &chatSelected_,
                    [this] { openChatPanel(*context_.windowVariables); })),
      dots_({2.75, 2.5, 1.85, 3.0, colorValue(NamedColor::iconTint, appearanceOf(context))}),
      saved_(control("bookmark", "Library", std::nullopt, &savedSelected_, [this] {
          // With no selected tab the click does nothing.
          if (auto tab = context_.browser->selectedBrowserTabUnwrapped.get())
              openSavedActionsPanel(*context_.windowVariables, *tab);
      })) {
    installFrameStyle();
    set_size_request(width, -1);
    set_margin_end(4);
    auto* top = Gtk::manage(new Gtk::Box());
    top->set_size_request(-1, 30);
    pack_start(*top, Gtk::PACK_SHRINK);

    auto* stack = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    stack->set_margin_bottom(4);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_vexpand(true);
    column_.set_margin_top(12);
    column_.set_margin_bottom(12);
    column_.pack_start(newTab_, Gtk::PACK_SHRINK);
    scroller_.add(column_);
    stack->pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    divider_.get_style_context()->add_class("kv-strip-divider");
    divider_.set_size_request(-1, 1);
    divider_.set_margin_top(4);
    divider_.set_margin_bottom(4);
    stack->pack_start(divider_, Gtk::PACK_SHRINK);
    chatHolder_.add(chat_);
    dots_.set_size_request(20, 8);
    dots_.set_halign(Gtk::ALIGN_CENTER);
    dots_.set_valign(Gtk::ALIGN_START);
    // A show_all from a parent would otherwise reveal the dots; followTab alone decides on them.
    dots_.set_no_show_all(true);
    chatHolder_.add_overlay(dots_);
    // Clicks on the dots pass to the chat control beneath.
    chatHolder_.set_overlay_pass_through(dots_, true);
    stack->pack_start(chatHolder_, Gtk::PACK_SHRINK);
    stack->pack_start(saved_, Gtk::PACK_SHRINK);
    pack_start(*stack, Gtk::PACK_EXPAND_WIDGET);
    badge_ =
        makeSlot(context_.slots, FrameSlot::userIcon, context_.browser->selectedBrowserTabUnwrapped.get());
    pack_end(*badge_, Gtk::PACK_SHRINK);

    auto follow = [this] {
        // At most one flag is true; with another view, such as the memos, both are false.
        chatSelected_.set(context_.windowVariables->activeView.get() == View::chat);
        savedSelected_.set(context_.windowVariables->activeView.get() == View::bookmark);
    };
    connections_.push_back(
        context_.windowVariables->activeView.changed().connect([follow](const View&) { follow(); }));
    connections_.push_back(
        context_.browser->topLevelBrowserTabs.changed().connect([this](const auto&) { rebuildChips(); }));
    connections_.push_back(context_.browser->selectedBrowserTabUnwrapped.changed().connect(
        [this](const auto&) { followTab(); }));
    if (context_.appearance)
        connections_.push_back(context_.appearance->changed().connect(
            [this] { dots_.setColor(colorValue(NamedColor::iconTint, appearanceOf(context_))); }));
    follow();
    rebuildChips();
    followTab();
}

QuickActionsView::~QuickActionsView() {
    // Kept apart from connections_ because followTab replaces it with each tab.
    runningConnection_.disconnect();
    for (auto& c : connections_)
        c.disconnect();
}

std::vector<QuickActionsTabView*> QuickActionsView::chips() const {
    std::vector<QuickActionsTabView*> chips;
    for (const auto& chip : chips_)
        chips.push_back(chip.get());
    return chips;
}

void QuickActionsView::rebuildChips() {
    // The tab list may change during a chip's own click, so the old chips leave the column now but
    // are destroyed in an idle turn, after the handler.
    auto old = std::make_shared<std::vector<std::unique_ptr<QuickActionsTabView>>>(std::move(chips_));
    for (auto& chip : *old)
        column_.remove(*chip);
    Glib::signal_idle().connect_once([old] {});
    chips_.clear();
    auto tabs = context_.browser->topLevelBrowserTabs.get();
    // A list of A, B, C is packed as C, B, A below the new-tab control, which is never removed and
    // so stays first.
    std::reverse(tabs.begin(), tabs.end());
    for (const BrowserTabPtr& tab : tabs) {
        std::weak_ptr<BrowserTab> weak = tab;
        chips_.push_back(std::make_unique<QuickActionsTabView>(context_.browser, tab, [this, weak] {
            if (auto chosen = weak.lock())
                context_.browser->selectTab(chosen);
        }));
        column_.pack_start(*chips_.back(), Gtk::PACK_SHRINK);
    }
    column_.show_all();
}

void QuickActionsView::followTab() {
    // Dropped first, so the agent of the tab left behind no longer moves the dots.
    runningConnection_.disconnect();
    const BrowserTabPtr& tab = context_.browser->selectedBrowserTabUnwrapped.get();
    auto show = [this](bool running) { dots_.set_visible(running); };
    if (tab) {
        runningConnection_ =
            tab->agentIsRunningChanged().connect([show](const bool& running) { show(running); });
        // The connection covers later changes; the present state is applied by hand.
        show(tab->agentIsRunning().get());
    }
}

} // namespace kv::app
