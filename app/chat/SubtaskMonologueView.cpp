/*
 * Keeps one card in step with its sub-tab by polling. The constructor builds the widgets, calls
 * refresh once and then again every 500 ms from a timer; update swaps in a new item and refreshes
 * at once. refresh decides from the tab's running state which widgets are visible and leaves the
 * icon to showFavicon. The title button is rebuilt only when its text changes.
 */
#include "app/chat/SubtaskMonologueView.h"

#include "app/chat/MessagePresentation.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/ui/FaviconImage.h"

#include <glibmm/main.h>

namespace kv::app {

SubtaskMonologueView::SubtaskMonologueView(ChatServices& services, DebugOutputItem item)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), services_(services), item_(std::move(item)) {
    get_style_context()->add_class("kv-subtask-card");
    running_.set_size_request(16, 16);
    running_.get_accessible()->set_name("Subtask running");
    done_.set_from_icon_name("emblem-ok-symbolic", Gtk::ICON_SIZE_MENU);
    done_.set_pixel_size(16);
    done_.get_accessible()->set_name("Subtask done");
    noFavicon_.set_size_request(16, 16);
    noFavicon_.set_opacity(0.4);
    tabIcon_.pack_start(noFavicon_, Gtk::PACK_SHRINK);
    latest_.get_style_context()->add_class("kv-subtask-latest");
    latest_.set_single_line_mode(true);
    pack_start(running_, Gtk::PACK_SHRINK);
    pack_start(done_, Gtk::PACK_SHRINK);
    rebuildTitle();
    pack_start(tabIcon_, Gtk::PACK_SHRINK);
    pack_start(latest_, Gtk::PACK_SHRINK);
    show_all();
    // This must follow show_all, which would skip widgets already marked. From here a show_all
    // from a parent cannot reveal what refresh has hidden.
    for (auto* widget : std::initializer_list<Gtk::Widget*>{&running_, &done_, &tabIcon_, &latest_})
        widget->set_no_show_all(true);
    refresh();
    // The sub-tab is read, not observed: a light refresh keeps the card current while it runs.
    refreshTimer_ = Glib::signal_timeout().connect(
        [this] {
            refresh();
            // Returning true keeps the timer going; false would end it after one tick.
            return true;
        },
        500);
}

SubtaskMonologueView::~SubtaskMonologueView() {
    // The timer's lambda holds this, so a tick after destruction would use a dead card.
    refreshTimer_.disconnect();
}

void SubtaskMonologueView::rebuildTitle() {
    if (title_)
        remove(*title_);
    // The action reads item_.tab when clicked, so an update that changes only the tab needs no new
    // button.
    title_ = std::make_unique<KevoltaButton>(KevoltaButton::Options{
        .style = KevoltaButton::Style::ghost, .text = item_.monologueTitle, .action = [this] {
            if (services_.selectTabInTopmostWindow)
                services_.selectTabInTopmostWindow(item_.tab);
        }});
    pack_start(*title_, Gtk::PACK_SHRINK);
    // pack_start appends, so a rebuilt title would land after the icon and message; position 2
    // puts it back behind running_ (0) and done_ (1).
    reorder_child(*title_, 2);
    title_->show();
}

void SubtaskMonologueView::update(const DebugOutputItem& item) {
    // Compared before item_ is overwritten, or the old title would be lost.
    const bool titleChanged = item.monologueTitle != item_.monologueTitle;
    item_ = item;
    if (titleChanged)
        rebuildTitle();
    refresh();
}

void SubtaskMonologueView::showFavicon() {
    const auto url = item_.tab && services_.tabFavicon ? services_.tabFavicon(*item_.tab) : std::nullopt;
    // An unchanged address keeps its widget, so the timer does not build a new image twice a
    // second. Without an address favicon_ is null and the call goes on to the spinner.
    if (favicon_ && url == shownFavicon_)
        return;
    if (favicon_)
        tabIcon_.remove(*favicon_);
    favicon_.reset();
    shownFavicon_ = url;
    noFavicon_.set_visible(!url);
    if (!url) {
        noFavicon_.start();
        return;
    }
    noFavicon_.stop();
    favicon_ = std::make_unique<FaviconImage>(url);
    tabIcon_.pack_start(*favicon_, Gtk::PACK_SHRINK);
    favicon_->show_all();
}

void SubtaskMonologueView::refresh() {
    const bool running = item_.tab && item_.tab->agentIsRunning();
    running_.set_visible(running);
    if (running)
        running_.start();
    else
        running_.stop();
    done_.set_visible(!running);
    tabIcon_.set_visible(static_cast<bool>(item_.tab));
    showFavicon();
    latest_.set_visible(running);
    if (running) {
        // A running tab may have no manager; the message line is then visible but empty.
        const auto manager = item_.tab->actionManager();
        latest_.set_text(manager ? subtaskLatestMessage(*manager->debugOutputSnapshot()) : std::string());
    } else {
        latest_.set_text("");
    }
}

} // namespace kv::app
