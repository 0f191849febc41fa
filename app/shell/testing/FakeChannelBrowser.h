/*
 * Implements the channel's tab and browser interfaces in memory, so that a test can check both the
 * order of calls and the state they leave. Tabs and browser append to one journal, while the tabs'
 * public fields keep the latest values. The journal is held by reference and must outlive them
 * all. Lookup, selection and count answer from the list that openTab fills and closeTab empties.
 */
#pragma once
// A browser of fake tabs for the command channel's tests: each tab notes what it was asked in a
// journal shared by the test.

#include "app/conversation/SDKCommunicator.h"
#include "app/shell/ChannelBrowser.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::app::testing {

// The log of what the fakes were asked, in order, shared by every fake tab of a test.
struct Journal {
    std::vector<std::string> events;
};

class FakeChannelTab final : public ChannelTab {
public:
    FakeChannelTab(std::string name, std::shared_ptr<SDKCommunicator> communicator, Journal& journal)
        : name(std::move(name)), communicator_(std::move(communicator)), journal_(journal) {}
    std::shared_ptr<SDKCommunicator> communicator() const override { return communicator_; }
    void setIsBlankTab(bool blank) override {
        isBlank = blank;
        journal_.events.push_back(name + (blank ? " blank" : " not blank"));
    }
    // Writes nothing to the journal, so a test reads the fields instead. A call without a peer
    // leaves the earlier commandingPeer as it was.
    void markApiRequest(const std::optional<std::string>& peer) override {
        apiRequest = true;
        if (peer)
            commandingPeer = *peer;
    }
    void setAlwaysRunSystem2() override {
        alwaysRunSystem2 = true;
        journal_.events.push_back(name + " always system 2");
    }
    void clearChat() override { journal_.events.push_back(name + " clear chat"); }
    void sendMessage(const std::string& text) override { journal_.events.push_back(name + " send " + text); }

    std::string name;
    bool isBlank = true;
    bool apiRequest = false;
    bool alwaysRunSystem2 = false;
    std::string commandingPeer;

private:
    std::shared_ptr<SDKCommunicator> communicator_;
    Journal& journal_;
};

class FakeChannelBrowser final : public ChannelBrowser {
public:
    // The placeholder is not put into tabs, so it is neither counted nor found by id, and its
    // communicator is null.
    explicit FakeChannelBrowser(Journal& journal)
        : placeholder(std::make_shared<FakeChannelTab>("selected", nullptr, journal)), journal_(journal) {}
    std::shared_ptr<ChannelTab> openTab(std::shared_ptr<SDKCommunicator> communicator) override {
        // The number is taken before the push, so the first tab in an empty list is "tab1". The
        // communicator is copied, not moved, because its id is read for the journal below; it must
        // not be null.
        auto tab =
            std::make_shared<FakeChannelTab>("tab" + std::to_string(tabs.size() + 1), communicator, journal_);
        tabs.push_back(tab);
        journal_.events.push_back("open " + communicator->id());
        return tab;
    }
    std::shared_ptr<ChannelTab> findTab(const std::string& id) override {
        // Tabs without a communicator are skipped, and with equal ids the one opened first is
        // returned.
        for (const auto& tab : tabs)
            if (tab->communicator() && tab->communicator()->id() == id)
                return tab;
        return nullptr;
    }
    void closeTab(const std::shared_ptr<ChannelTab>& tab) override {
        // The hook runs while the tab is still listed, so it can still find and count it.
        if (onClose)
            onClose();
        // Compares pointers, not names. The caller's pointer keeps the tab alive for the name read
        // next, and the cast there needs a tab made by this fake.
        std::erase_if(tabs, [&](const auto& t) { return t == tab; });
        journal_.events.push_back("close " + static_cast<FakeChannelTab&>(*tab).name);
    }
    // The newest open tab counts as selected; the placeholder keeps the result from being null
    // when there is none.
    std::shared_ptr<ChannelTab> selectedTab() override { return tabs.empty() ? placeholder : tabs.back(); }
    std::size_t clientTabCount() override { return tabs.size(); }

    std::vector<std::shared_ptr<FakeChannelTab>> tabs;
    std::shared_ptr<FakeChannelTab> placeholder;
    std::function<void()> onClose;

private:
    Journal& journal_;
};

} // namespace kv::app::testing
