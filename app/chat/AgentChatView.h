#pragma once
// The conversation panel of one tab: its rows (ChatRowList) in a scrolled window, the notices
// derived below them (signed out, accessibility, a new version, the agent at work), and a 20-pixel
// bottom anchor. It follows the newest item by ChatFollowing's rules; "scroll to the bottom" sets
// the vertical adjustment to upper − page size once the list has been allocated. One scroll
// controller on its own scrolled window (wheel and drag) stops following. A suggestion picked in a
// row is sent as a new message of the tab in a main-loop task. Main thread only.

#include "app/chat/ChatFollowing.h"
#include "app/chat/ChatNotices.h"
#include "app/chat/ChatRowList.h"
#include "app/ui/AccessibleViewport.h"

#include <gtkmm/box.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>

namespace kv::app {

class ActionManager;

// Where the notices' conditions come from; changed tells the panel to evaluate them again.
struct NoticeSources {
    std::function<bool()> signedIn;
    std::function<bool()> hasAccessibilityAccess;
    std::function<std::optional<std::string>()> currentVersion;
    std::function<std::string()> latestVersion;
    sigc::signal<void()> changed;
};

class AgentChatView : public Gtk::Box {
public:
    AgentChatView(ChatServices& services, NoticeSources& notices, ChatTabPtr tab,
                  std::shared_ptr<ActionManager> actionManager, std::unique_ptr<ChatRowList> rows = nullptr);
    ~AgentChatView() override;

    // Shows another tab's conversation: scrolls to its bottom, keeping whether the panel follows.
    void setTab(ChatTabPtr tab, std::shared_ptr<ActionManager> actionManager);

    const ChatFollowing& following() const { return following_; }
    ChatRowList& rows() { return *rows_; }
    Gtk::ScrolledWindow& scroller() { return scroller_; }
    Gtk::Box& noticeBox() { return notices_; }
    std::size_t noticeCount() const { return noticeRows_.size(); }
    // The user's scrolling as the controller reports it (tests call it too).
    void userScrolled();
    void refreshNotices();
    void refreshItems();

private:
    void connect();
    void apply(ChatScroll scroll);
    void scrollToBottom();

    ChatServices& services_;
    NoticeSources& noticeSources_;
    ChatTabPtr tab_;
    std::shared_ptr<ActionManager> actionManager_;
    std::unique_ptr<ChatRowList> rows_;
    ChatFollowing following_;

    Gtk::ScrolledWindow scroller_;
    AccessibleViewport viewport_{scroller_};
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box notices_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box bottomAnchor_;
    std::vector<std::unique_ptr<MessageView>> noticeRows_;
    std::vector<std::pair<DebugOutputItemKind, std::string>> noticeKeys_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;
    bool scrollPending_ = false;
    bool forcedScroll_ = false; // a tab change scrolls whether or not the panel follows
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<sigc::connection> connections_;
    std::vector<sigc::connection> tabConnections_;
};

} // namespace kv::app
