/*
 * Keeps a row of buttons in step with the window, its selected tab, its downloads and the test
 * mode. Their change signals lead to follow, which sets the selected flags, works out a layout
 * from inputs and calls rebuild only when that layout differs. A change of width takes the same
 * path one turn later, through an idle callback queued by on_size_allocate. The signal connections
 * and the idle callback refer to this object, so the destructor ends them.
 */
#include "app/frame/ToolsBarView.h"

#include <glibmm/main.h>

namespace kv::app {

namespace {

using View = WindowVariables::View;

// selected is null for buttons that open or toggle something instead of choosing a panel.
// Otherwise it points at a flag of the view, which follow sets.
std::unique_ptr<KevoltaButton> makeButton(KevoltaButton::Style style, const char* symbol, std::string title,
                                          std::optional<std::string> tip, platform::Published<bool>* selected,
                                          std::function<void()> action) {
    KevoltaButton::Options options;
    options.style = style;
    options.size = KevoltaButton::Size::small;
    options.systemImageName = symbol;
    options.text = std::move(title);
    options.tip = std::move(tip);
    options.isSelected = selected;
    options.action = std::move(action);
    return std::make_unique<KevoltaButton>(std::move(options));
}

} // namespace

ToolsBarView::ToolsBarView(std::shared_ptr<Browser> browser, std::shared_ptr<WindowVariables> windowVariables,
                           platform::Published<bool>& isTestMode)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), browser_(std::move(browser)),
      windowVariables_(std::move(windowVariables)), isTestMode_(isTestMode) {
    spacer_.set_hexpand(true);
    downloadsList_ = std::make_unique<DownloadsView>(browser_);
    popover_.add(*downloadsList_);
    downloadsList_->show_all();
    // The popover reaches over the page's edge. Where it grows, shrinks or goes, the page below it
    // is not drawn again by itself and the window's background would stay there: the window is.
    auto redrawWindow = [this] {
        if (auto* window = get_toplevel(); window && window->get_is_toplevel())
            window->queue_draw();
    };
    // The last place is remembered so that only a real move or change of size redraws the whole
    // window.
    popover_.signal_size_allocate().connect([this, redrawWindow](Gtk::Allocation& allocation) {
        if (allocation == popoverPlace_)
            return; // a row's text changed in place
        popoverPlace_ = allocation;
        redrawWindow();
    });
    // Closing has its own signal, because the size handler compares places and does not tell that
    // the popover has gone.
    popover_.signal_closed().connect(redrawWindow);

    auto followAll = [this] { follow(); };
    connections_.push_back(isTestMode_.changed().connect([followAll](const bool&) { followAll(); }));
    connections_.push_back(browser_->downloads.changed().connect([followAll](const auto&) { followAll(); }));
    connections_.push_back(
        windowVariables_->activeView.changed().connect([followAll](const View&) { followAll(); }));
    connections_.push_back(
        browser_->selectedBrowserTabUnwrapped.changed().connect([this](const BrowserTabPtr&) {
            // These connections belong to the tab selected before. The list must also be emptied,
            // since follow connects to a tab only when it finds the list empty.
            for (auto& c : tabConnections_)
                c.disconnect();
            tabConnections_.clear();
            follow();
        }));
    // The first call always builds the buttons, because chat_ is still null.
    follow();
}

ToolsBarView::~ToolsBarView() {
    // The queued callback holds a plain pointer to this view and would run on a destroyed object
    // if it stayed.
    if (pendingRebuild_ != 0)
        g_source_remove(pendingRebuild_);
    for (auto& c : connections_)
        c.disconnect();
    for (auto& c : tabConnections_)
        c.disconnect();
}

ToolsBarInputs ToolsBarView::inputs() const {
    ToolsBarInputs in;
    in.isTestMode = isTestMode_.get();
    in.hasDownloads = !browser_->downloads.get().empty();
    const BrowserTabPtr& tab = browser_->selectedBrowserTabUnwrapped.get();
    // No selected tab counts as a blank one, and the next line gives it no URL.
    in.selectedTabIsBlank = !tab || tab->isBlankTab.get();
    in.selectedWebViewHasUrl = tab && tab->webView().uri().has_value();
    in.width = width_;
    return in;
}

void ToolsBarView::follow() {
    const BrowserTabPtr& tab = browser_->selectedBrowserTabUnwrapped.get();
    // follow runs on every change, so the check for an empty list keeps it from connecting to the
    // same tab twice.
    if (tab && tabConnections_.empty()) {
        tabConnections_.push_back(tab->isBlankTab.changed().connect([this](const bool&) { follow(); }));
        tabConnections_.push_back(tab->url.changed().connect([this](const auto&) { follow(); }));
    }
    const View active = windowVariables_->activeView.get();
    // The flags are set before the layout is compared, so choosing another panel moves the
    // selection even when the early return below keeps the present buttons.
    chatSelected_.set(active == View::chat);
    bookmarkSelected_.set(active == View::bookmark);
    testingSelected_.set(active == View::testing);
    const ToolsBarLayout next = toolsBarLayout(inputs());
    if (chat_ && next.internalButton == layout_.internalButton &&
        next.downloadsButton == layout_.downloadsButton && next.fullChatToggle == layout_.fullChatToggle &&
        next.compact == layout_.compact)
        return;
    layout_ = next;
    rebuild();
}

// Empties the box and fills it again in display order, with the expanding spacer pushing the last
// two buttons to the far end. The old button objects are destroyed as their pointers are reset or
// assigned.
void ToolsBarView::rebuild() {
    for (Gtk::Widget* child : get_children())
        remove(*child);
    // The popover lets go of the downloads button before that button is destroyed below. The
    // spacer is a member and outlives every rebuild, so it serves as the anchor while there is no
    // such button.
    popover_.set_relative_to(spacer_);
    const bool compact = layout_.compact;
    // In a compact bar the text moves from the title to the tip: "Chat" is then shown as a symbol
    // with the tip "Chat", and otherwise as a title without a tip.
    auto title = [compact](const char* text) { return compact ? std::string() : std::string(text); };
    auto tip = [compact](const char* text) {
        return compact ? std::optional<std::string>(text) : std::nullopt;
    };
    chat_ = makeButton(KevoltaButton::Style::toolbar, "bubble", title("Chat"), tip("Chat"), &chatSelected_,
                       [this] { windowVariables_->activeView.set(View::chat); });
    library_ = makeButton(KevoltaButton::Style::toolbar, "bookmark", title("Library"), tip("Library"),
                          &bookmarkSelected_, [this] { windowVariables_->activeView.set(View::bookmark); });
    pack_start(*chat_, Gtk::PACK_SHRINK);
    pack_start(*library_, Gtk::PACK_SHRINK);
    internal_.reset();
    if (layout_.internalButton) {
        internal_ =
            makeButton(KevoltaButton::Style::toolbar, "flask", title("Internal"), tip("Internal"),
                       &testingSelected_, [this] { windowVariables_->activeView.set(View::testing); });
        pack_start(*internal_, Gtk::PACK_SHRINK);
    }
    pack_start(spacer_, Gtk::PACK_EXPAND_WIDGET);
    downloads_.reset();
    if (layout_.downloadsButton) {
        downloads_ = makeButton(KevoltaButton::Style::ghost, "square.and.arrow.down", "", "Downloads",
                                nullptr, [this] { popover_.popup(); });
        pack_start(*downloads_, Gtk::PACK_SHRINK);
        popover_.set_relative_to(*downloads_);
    }
    fullChat_.reset();
    if (layout_.fullChatToggle) {
        fullChat_ = makeButton(
            KevoltaButton::Style::ghost, "arrow.down.left.and.arrow.up.right", "", "Full chat", nullptr,
            [this] { windowVariables_->setShowFullChat(!windowVariables_->showFullChat()); });
        pack_start(*fullChat_, Gtk::PACK_SHRINK);
    }
    show_all();
}

void ToolsBarView::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Box::on_size_allocate(allocation);
    const double width = allocation.get_width();
    if (width == width_)
        return;
    width_ = width;
    // Only crossing the limit matters: a compact bar that is still below it has true on both sides
    // and returns. One queued turn is enough for several allocations, as follow reads the newest
    // width_ when it runs.
    if ((width < toolsBarCompactBelow) == layout_.compact || pendingRebuild_ != 0)
        return;
    // Never change children inside the allocation: the titles follow a turn later.
    pendingRebuild_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* view = static_cast<ToolsBarView*>(self);
            // Cleared before follow, so that an allocation after the rebuild can queue a new turn
            // and the destructor does not remove a source that is already finishing.
            view->pendingRebuild_ = 0;
            view->follow();
            return G_SOURCE_REMOVE;
        },
        this);
}

} // namespace kv::app
