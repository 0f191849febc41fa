#pragma once
// The rows of the chat list, one per visible item in list order, kept by item id so that a growing
// chat builds only its new rows and updates only the items that changed. Behind an interface so
// that a recycling list view can replace the list box. Main thread only.

#include "app/chat/MessageView.h"

#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kv::app {

using ChatItems = std::vector<std::shared_ptr<const DebugOutputItem>>;

class ChatRowList {
public:
    virtual ~ChatRowList() = default;
    virtual Gtk::Widget& widget() = 0;
    // Shows items (hidden ones left out), reusing the rows of known ids.
    virtual void setItems(const ChatItems& items) = 0;
    virtual std::size_t rowCount() const = 0;
    // The row of a shown item while it is built; none otherwise.
    virtual MessageView* rowFor(const std::string& id) = 0;
    // The scrolled window the list lies in (at the top of its content); a list that builds only
    // what is in view reads the page from it.
    virtual void attach(Gtk::ScrolledWindow&) {}
};

class ListBoxRowList final : public ChatRowList {
public:
    ListBoxRowList(ChatServices& services, std::function<void(const std::string&)> recommendationCallback);
    Gtk::Widget& widget() override { return list_; }
    void setItems(const ChatItems& items) override;
    std::size_t rowCount() const override { return rows_.size(); }
    MessageView* rowFor(const std::string& id) override;

private:
    struct Row {
        std::unique_ptr<Gtk::ListBoxRow> row;
        std::unique_ptr<MessageView> view;
        std::shared_ptr<const DebugOutputItem> item;
    };
    ChatServices& services_;
    std::function<void(const std::string&)> recommendationCallback_;
    Gtk::ListBox list_;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
};

} // namespace kv::app
