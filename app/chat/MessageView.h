#pragma once
// One row of the chat: user items on the right (a spacer before them), agent items on the left (a
// spacer after them), the item's tab icon first when it names a tab (not for subtask cards), and
// the content chosen by presentationFor: Markdown messages, suggestions, feedback bars, summary
// buttons, notices, loading dots, a step picture, a monologue or a subtask card. Bubbled contents
// (pictures, the sign-in notice, suggestions, loading dots) sit on messageBubble, pictures and
// notices at most four fifths of the row wide. Suggestions of which none can be used show nothing, and
// their row takes no room.
//
// update() keeps the content when the presentation is the same and it can follow the item itself
// (Markdown, monologues, subtask cards); otherwise it builds the content afresh. Main thread only.

#include "app/chat/ChatServices.h"
#include "app/chat/MessagePresentation.h"
#include "app/services/DebugOutputItem.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

#include <functional>
#include <memory>
#include <string>

namespace kv::app {

// The model notice's button.
inline constexpr const char* modelSettingsButtonText = "Open Model Settings";

class MessageView : public Gtk::EventBox {
public:
    MessageView(ChatServices& services, DebugOutputItem item,
                std::function<void(const std::string&)> recommendationCallback);
    ~MessageView() override;

    void update(const DebugOutputItem& item);
    const DebugOutputItem& item() const { return item_; }
    MessagePresentation presentation() const { return presentation_; }
    Gtk::Widget* content() const { return content_.get(); }
    // How many times the content was built (a settled row is never rebuilt).
    int contentBuilds() const { return builds_; }

private:
    void build();
    // None when the item shows nothing.
    std::unique_ptr<Gtk::Widget> makeContent();
    std::unique_ptr<Gtk::Widget> bubbled(Gtk::Widget& child, int padding, bool capped);
    void setHovered(bool hovered);

    ChatServices& services_;
    DebugOutputItem item_;
    std::function<void(const std::string&)> recommendationCallback_;
    MessagePresentation presentation_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> content_;
    std::unique_ptr<Gtk::Widget> tabIcon_;
    int builds_ = 0;
};

} // namespace kv::app
