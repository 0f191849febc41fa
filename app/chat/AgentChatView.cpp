/*
 * Shows an agent's conversation as rows with a block of notices below, and moves the view to the
 * bottom when new content calls for it. Changes of the items, the tab, the content height and the
 * visibility are reported to following_, whose answer goes through apply to at most one pending
 * idle scroll. Subscriptions to the current tab and action manager sit in tabConnections_ and are
 * replaced with them, while connections_ lasts as long as the view. Idle callbacks test a weak
 * handle to alive_ before they touch the view.
 */
#include "app/chat/AgentChatView.h"

#include "app/chat/RecyclingRowList.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>

#include <cmath>
#include <cstdio>
#include <utility>

namespace kv::app {

namespace {

constexpr int bottomAnchorHeight = 20;
constexpr double dragMinimumDistance = 5;

} // namespace

AgentChatView::AgentChatView(ChatServices& services, NoticeSources& notices, ChatTabPtr tab,
                             std::shared_ptr<ActionManager> actionManager, std::unique_ptr<ChatRowList> rows)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), services_(services), noticeSources_(notices),
      tab_(std::move(tab)), actionManager_(std::move(actionManager)),
      following_([](const std::string& line) { Logger::debug(line); }) {
    // A caller may supply its own row list; without one, a list is made whose clicked texts are
    // sent as messages.
    if (!rows) {
        std::weak_ptr<bool> alive = alive_;
        rows = std::make_unique<RecyclingRowList>(services_, [this, alive](const std::string& text) {
            // Sent after the click's handler, as a new message of the tab shown now.
            Glib::signal_idle().connect_once([this, alive, text] {
                if (alive.expired() || !tab_)
                    return;
                tab_->sendMessage(text, std::nullopt);
            });
        });
    }
    rows_ = std::move(rows);
    get_style_context()->add_class("kv-agent-chat");
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_vexpand(true);
    content_.set_margin_end(22);
    content_.set_margin_bottom(10);
    bottomAnchor_.set_size_request(-1, bottomAnchorHeight);
    content_.pack_start(rows_->widget(), Gtk::PACK_SHRINK);
    content_.pack_start(notices_, Gtk::PACK_SHRINK);
    content_.pack_start(bottomAnchor_, Gtk::PACK_SHRINK);
    viewport_.add(content_);
    scroller_.add(viewport_);
    pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

    // The user's own scrolling: the wheel over the chat, and dragging in it.
    scroller_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
    connections_.push_back(scroller_.signal_scroll_event().connect(
        [this](GdkEventScroll*) {
            userScrolled();
            // False lets the event go on, so the scroller still scrolls; this handler runs before
            // the default one and only takes note.
            return false;
        },
        false));
    drag_ = Gtk::GestureDrag::create(scroller_);
    // In the capture phase the gesture sees the drag on its way down, before a row's own widgets
    // can consume it.
    drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    connections_.push_back(drag_->signal_drag_update().connect([this](double dx, double dy) {
        // A movement of 3 by 4 has length 5 and counts; anything shorter, such as the jitter of a
        // click, is not reported.
        if (std::hypot(dx, dy) >= dragMinimumDistance)
            userScrolled();
    }));
    rows_->attach(scroller_);
    auto adjustment = scroller_.get_vadjustment();
    // This signal tells of new bounds, not of a new position, so the user's scrolling does not
    // come through here.
    connections_.push_back(adjustment->signal_changed().connect(
        [this, adjustment] { apply(following_.contentHeightChanged(int(adjustment->get_upper()))); }));
    connections_.push_back(noticeSources_.changed.connect([this] { refreshNotices(); }));
    connections_.push_back(signal_map().connect([this] { apply(following_.shown()); }));
    show_all();
    connect();
    refreshItems();
    refreshNotices();
}

AgentChatView::~AgentChatView() {
    *alive_ = false;
    // The signals' sources may outlive the view, and their handlers capture it, so they are cut
    // off first.
    for (auto& connection : connections_)
        connection.disconnect();
    for (auto& connection : tabConnections_)
        connection.disconnect();
}

// Drops the old subscriptions before making new ones; otherwise a previous tab's changes would go
// on refreshing this view. Both sources are optional, and a missing one is skipped.
void AgentChatView::connect() {
    for (auto& connection : tabConnections_)
        connection.disconnect();
    tabConnections_.clear();
    if (actionManager_)
        tabConnections_.push_back(actionManager_->debugOutputChanged().connect(
            [this](const ActionManager::ItemList&) { refreshItems(); }));
    if (tab_)
        tabConnections_.push_back(tab_->observeAgentIsRunning([this](bool) { refreshNotices(); }));
}

void AgentChatView::setTab(ChatTabPtr tab, std::shared_ptr<ActionManager> actionManager) {
    tab_ = std::move(tab);
    actionManager_ = std::move(actionManager);
    // Reads tab_ and actionManager_, so it must follow their assignment.
    connect();
    // The old conversation's rows are cleared and following_ hears of the change before
    // refreshItems reports the new items, so those are judged as the new tab's.
    rows_->setItems({});
    apply(following_.tabChanged());
    refreshItems();
    refreshNotices();
}

void AgentChatView::userScrolled() {
    following_.userScrolled();
}

void AgentChatView::refreshItems() {
    static const ChatItems none;
    const auto& items = actionManager_ ? actionManager_->debugOutput() : none;
    // The rows are updated before following_ is asked, so a scroll it requests is meant for the
    // new content.
    rows_->setItems(items);
    std::vector<std::string> ids;
    ids.reserve(items.size());
    for (const auto& item : items)
        ids.push_back(item->id);
    const auto lastOwner = items.empty() ? std::nullopt : std::optional(items.back()->owner);
    apply(following_.itemsChanged(ids, lastOwner));
    // Needed here because the notices depend on whether the conversation is empty.
    refreshNotices();
}

void AgentChatView::refreshNotices() {
    const bool empty = !actionManager_ || actionManager_->debugOutput().empty();
    // A source that is not set gets the answer that assumes nothing is wrong: signed in, access
    // granted, no versions known.
    const auto notices = chatNotices({
        .conversationEmpty = empty,
        .signedIn = noticeSources_.signedIn ? noticeSources_.signedIn() : true,
        .hasAccessibilityAccess =
            noticeSources_.hasAccessibilityAccess ? noticeSources_.hasAccessibilityAccess() : true,
        .currentVersion = noticeSources_.currentVersion ? noticeSources_.currentVersion() : std::nullopt,
        .latestVersion = noticeSources_.latestVersion ? noticeSources_.latestVersion() : std::string(),
        .agentRunning = tab_ && tab_->agentIsRunning().get(),
    });
    // Rows are compared by kind and message alone, so a notice that differs only in another field
    // does not cause a rebuild.
    std::vector<std::pair<DebugOutputItemKind, std::string>> keys;
    for (const auto& notice : notices)
        keys.emplace_back(notice.type.kind, notice.message);
    if (keys == noticeKeys_)
        return; // the same notices: the rows stay
    noticeKeys_ = keys;
    // Destroying the row widgets also takes them out of notices_, so the box is empty before the
    // new ones are packed.
    noticeRows_.clear();
    for (const auto& notice : notices) {
        // A notice row holds its own copy of the item; its callback only prints.
        auto row = std::make_unique<MessageView>(
            services_, notice, [](const std::string& text) { std::printf("%s\n", text.c_str()); });
        notices_.pack_start(*row, Gtk::PACK_SHRINK);
        // The constructor's show_all reached only the widgets that existed then; rows added later
        // must be shown one by one.
        row->show();
        noticeRows_.push_back(std::move(row));
    }
}

// Both kinds of scroll jump in one step; the animated one differs in that it is carried out even
// if the user has scrolled away. The mark stays until the idle callback takes it, so a plain
// request followed by an animated one gives a single, forced scroll.
void AgentChatView::apply(ChatScroll scroll) {
    if (scroll == ChatScroll::toBottomAnimated)
        forcedScroll_ = true;
    if (scroll != ChatScroll::none)
        scrollToBottom();
}

void AgentChatView::scrollToBottom() {
    // Requests made before the idle callback runs merge into the one already waiting.
    if (scrollPending_)
        return;
    scrollPending_ = true;
    std::weak_ptr<bool> alive = alive_;
    // After the new rows are allocated, so that upper holds the content's new height.
    Glib::signal_idle().connect_once(
        [this, alive] {
            if (alive.expired())
                return;
            // Cleared before the early return below; left set, it would block every later scroll.
            scrollPending_ = false;
            const bool forced = std::exchange(forcedScroll_, false);
            // The user scrolled away after the scroll was asked for: stay where they are.
            if (!forced && !following_.isAgentChatAtBottom())
                return;
            auto adjustment = scroller_.get_vadjustment();
            // The largest position is the content height less the visible part: 1000 high with 400
            // visible gives 600.
            adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        },
        Glib::PRIORITY_DEFAULT_IDLE);
}

} // namespace kv::app
