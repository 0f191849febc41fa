/*
 * Builds the new-tab page and keeps it in step with the selected tab, the active panel and the
 * suggestions. Changes of tab, blank flag, sub-tabs or panel end in refresh, which rebuilds the
 * face only when the tab, the face or the panel inside it has changed, while new suggestions
 * replace just the chips. Widths take their own path: an allocation records a size and schedules
 * an idle turn, which lays out the quick-jump box and the chips. Old faces and chips live on until
 * an idle turn, since the change may come from a handler of one of them.
 */
#include "app/frame/NewPageView.h"

#include "app/frame/FrameRules.h"
#include "app/frame/FrameStyle.h"

#include <glibmm/main.h>

namespace kv::app {

namespace {
using View = WindowVariables::View;
constexpr int pagePadding = 20;
} // namespace

NewPageView::NewPageView(FrameContext& context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(context),
      model_(context.browser, context.windowVariables, context.newPage),
      toolBar_(context.browser, context.windowVariables, context.isTestMode) {
    installFrameStyle();
    set_border_width(pagePadding);
    toolBar_.set_margin_bottom(12);
    toolBarEvents_.add(toolBar_);
    // A click on the bar's free part fills the area with the chat. The bar's buttons keep their own
    // clicks: a release on a button comes through the button's own window and bubbles up to here.
    toolBarEvents_.signal_button_release_event().connect([this](GdkEventButton* event) {
        const auto own = toolBarEvents_.get_window();
        if (event->button == 1 && own && event->window == own->gobj())
            context_.windowVariables->setShowFullChat(true);
        return false;
    });
    pack_start(toolBarEvents_, Gtk::PACK_SHRINK);
    pack_start(faceHolder_, Gtk::PACK_EXPAND_WIDGET);

    connections_.push_back(context_.browser->selectedBrowserTabUnwrapped.changed().connect(
        [this](const BrowserTabPtr& tab) { selectedTabChanged(tab); }));
    connections_.push_back(
        context_.windowVariables->activeView.changed().connect([this](const View&) { refresh(); }));
    connections_.push_back(model_.recommendations.changed().connect([this](const auto&) { rebuildChips(); }));
    // Builds the first face for the tab already selected; the view is not mapped yet, so the
    // model's steps wait for on_map.
    selectedTabChanged(context_.browser->selectedBrowserTabUnwrapped.get());
}

// The idle callback holds a plain pointer to this view, so a waiting one must be removed before
// the view goes; the id is non-zero only while one waits.
NewPageView::~NewPageView() {
    if (pendingWidths_ != 0)
        g_source_remove(pendingWidths_);
    for (auto& c : connections_)
        c.disconnect();
    for (auto& c : tabConnections_)
        c.disconnect();
}

std::vector<Gtk::Widget*> NewPageView::chips() const {
    std::vector<Gtk::Widget*> chips;
    for (const auto& chip : chips_)
        chips.push_back(chip.get());
    return chips;
}

// Runs the steps for each mapping; a tab change while the page is mapped goes through
// selectedTabChanged instead.
void NewPageView::on_map() {
    Gtk::Box::on_map();
    model_.cameOnScreen(tab_);
}

void NewPageView::selectedTabChanged(const BrowserTabPtr& tab) {
    for (auto& c : tabConnections_)
        c.disconnect();
    tabConnections_.clear();
    tab_ = tab;
    if (tab_) {
        tabConnections_.push_back(tab_->isBlankTab.changed().connect([this](const bool&) { refresh(); }));
        tabConnections_.push_back(tab_->children.changed().connect([this](const auto&) { refresh(); }));
    }
    // The face's slots are made for one tab, so forgetting the face forces refresh to rebuild it
    // even if the new tab calls for the same one.
    face_.reset();
    refresh();
    if (get_mapped())
        model_.cameOnScreen(tab_);
}

void NewPageView::refresh() {
    const bool hasChildren = tab_ && !tab_->children.get().empty();
    if (hasChildren != static_cast<bool>(miniTabs_)) {
        if (miniTabs_) {
            remove(*miniTabs_);
            miniTabs_.reset();
        } else {
            miniTabs_ = makeSlot(context_.slots, FrameSlot::miniTabsOverview, tab_);
            pack_start(*miniTabs_, Gtk::PACK_SHRINK);
            // pack_start puts the cards last, at position 2; position 1 sets them between the tool
            // bar at 0 and the face.
            reorder_child(*miniTabs_, 1);
            miniTabs_->show_all();
        }
    }
    const View active = context_.windowVariables->activeView.get();
    const NewPageFace face = newPageFace(!tab_ || tab_->isBlankTab.get(), active);
    // The greeting needs no check of the view, but a panel is tied to one: going from bookmark to
    // memo keeps the panel face and still needs a rebuild.
    if (face == face_ && (face == NewPageFace::greeting || builtFor_ == active))
        return;
    builtFor_ = active;
    rebuildFace(face);
}

void NewPageView::rebuildFace(NewPageFace face) {
    face_ = face;
    for (Gtk::Widget* child : faceHolder_.get_children())
        faceHolder_.remove(*child);
    // A chip's click can lead here through chooseSuggestion and the blank flag, so the old widgets
    // are handed to an idle callback and destroyed after that handler has returned. The shared
    // pointers let the callback be copied.
    auto old = std::make_shared<std::vector<std::unique_ptr<Gtk::Widget>>>(std::move(faceWidgets_));
    auto oldChips = std::make_shared<std::vector<std::unique_ptr<Gtk::EventBox>>>(std::move(chips_));
    Glib::signal_idle().connect_once([old, oldChips] {});
    faceWidgets_.clear();
    chips_.clear();
    // These plain pointers led into the old face; null tells rebuildChips and layoutWidths that
    // there is nothing to update until a new greeting is built.
    chipStack_ = nullptr;
    quickJump_ = nullptr;
    // Ownership stays in faceWidgets_ while containers only show the widget; the returned
    // reference survives growth of the vector, as just the unique_ptr moves.
    auto keep = [this](std::unique_ptr<Gtk::Widget> widget) -> Gtk::Widget& {
        faceWidgets_.push_back(std::move(widget));
        return *faceWidgets_.back();
    };

    if (face == NewPageFace::panel) {
        FrameSlot panel = FrameSlot::agentChat;
        switch (context_.windowVariables->activeView.get()) {
        case View::chat:
            panel = FrameSlot::agentChat;
            break;
        case View::bookmark:
            panel = FrameSlot::bookmarks;
            break;
        case View::testing:
            panel = FrameSlot::testing;
            break;
        case View::memo:
            panel = FrameSlot::memo;
            break;
        case View::batchTesting:
            panel = FrameSlot::batchTest;
            break;
        }
        Gtk::Widget& view = keep(makeSlot(context_.slots, panel, tab_));
        view.set_vexpand(true);
        faceHolder_.pack_start(view, Gtk::PACK_EXPAND_WIDGET);
        faceHolder_.pack_start(keep(makeSlot(context_.slots, FrameSlot::mainInput, tab_)), Gtk::PACK_SHRINK);
        faceHolder_.show_all();
        return;
    }

    auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 64);
    column->set_border_width(10);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_vexpand(true);
    auto block = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 24);
    auto title = std::make_unique<Gtk::Label>();
    title->set_markup("<span size=\"xx-large\" weight=\"bold\">How can I help you?</span>");
    title->set_xalign(0);
    block->pack_start(keep(std::move(title)), Gtk::PACK_SHRINK);
    auto stack = std::make_unique<AdaptiveStack>(AdaptiveStack::Options{
        Gtk::ALIGN_CENTER, Gtk::ALIGN_CENTER, 17, [this] { return chipsStacked(width_); }});
    chipStack_ = stack.get();
    block->pack_start(keep(std::move(stack)), Gtk::PACK_SHRINK);
    column->pack_start(keep(std::move(block)), Gtk::PACK_SHRINK);
    Gtk::Widget& jump = keep(makeSlot(context_.slots, FrameSlot::quickJump, tab_));
    jump.set_halign(Gtk::ALIGN_CENTER);
    // The box's allocated width feeds chipWidth; scheduling on a change alone lets the cycle of
    // layout and allocation settle.
    jump.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
        if (allocation.get_width() != innerWidth_) {
            innerWidth_ = allocation.get_width();
            scheduleWidths();
        }
    });
    quickJump_ = &jump;
    column->pack_start(jump, Gtk::PACK_SHRINK);
    faceHolder_.pack_start(keep(std::move(column)), Gtk::PACK_EXPAND_WIDGET);
    // Suggestions that arrived while a panel was shown appear here, as rebuildChips did nothing
    // without a stack.
    rebuildChips();
    faceHolder_.show_all();
    layoutWidths();
}

void NewPageView::rebuildChips() {
    if (!chipStack_)
        return;
    for (auto& chip : chips_)
        chipStack_->remove(*chip);
    auto old = std::make_shared<std::vector<std::unique_ptr<Gtk::EventBox>>>(std::move(chips_));
    Glib::signal_idle().connect_once([old] {});
    chips_.clear();
    for (const std::string& text : model_.recommendations.get()) {
        auto chip = std::make_unique<Gtk::EventBox>();
        chip->get_style_context()->add_class("kv-chip");
        auto* label = Gtk::manage(new Gtk::Label(text));
        label->set_line_wrap(true);
        label->set_justify(Gtk::JUSTIFY_CENTER);
        chip->add(*label);
        chip->get_accessible()->set_name(text);
        chip->get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
        chip->signal_button_release_event().connect([this, text](GdkEventButton* event) {
            if (event->button == 1) {
                const std::string chosen = text; // the chip goes with the face change
                model_.chooseSuggestion(tab_, chosen);
            }
            return true;
        });
        chipStack_->add(*chip);
        chips_.push_back(std::move(chip));
    }
    chipStack_->show_all();
    layoutWidths();
}

void NewPageView::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Box::on_size_allocate(allocation);
    const double width = allocation.get_width();
    // An unchanged width schedules nothing, or each layout could set off the next.
    if (!acceptsPageSize(width) || width == width_)
        return;
    width_ = width;
    scheduleWidths();
}

// Several size changes before the idle turn share one layout.
void NewPageView::scheduleWidths() {
    // Sizes change a turn after the allocation that measured them, never inside it.
    if (pendingWidths_ == 0)
        pendingWidths_ = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* view = static_cast<NewPageView*>(self);
                // Cleared first, so that layoutWidths can cause a new turn and the destructor does
                // not remove a source that has run.
                view->pendingWidths_ = 0;
                view->layoutWidths();
                return G_SOURCE_REMOVE;
            },
            this);
}

void NewPageView::layoutWidths() {
    // Half the page, cut to whole pixels: 901 gives 450; -1 leaves the height to the widget.
    if (quickJump_)
        quickJump_->set_size_request(static_cast<int>(width_ / 2), -1);
    // Clamped at 0 because GTK reads -1 as no request, not as a width.
    for (auto& chip : chips_)
        chip->set_size_request(std::max(0, static_cast<int>(chipWidth(width_, innerWidth_))), -1);
    if (chipStack_)
        chipStack_->reevaluate();
}

} // namespace kv::app
