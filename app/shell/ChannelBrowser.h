#pragma once
// What the external command channel needs of the current window's tabs. The program's form works
// on the Browser of the current window (ShellChannelBrowser); the handler's tests use a fake. Every
// member runs on the main thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class SDKCommunicator;

// One tab as the channel drives it.
class ChannelTab {
public:
    virtual ~ChannelTab() = default;
    // The tab's reply channel to the client that opened it; none for a tab no client opened.
    virtual std::shared_ptr<SDKCommunicator> communicator() const = 0;
    virtual void setIsBlankTab(bool blank) = 0;
    // Marks the tab as driven by a client; a peer given becomes the one the tab's replies go to.
    virtual void markApiRequest(const std::optional<std::string>& commandingPeer) = 0;
    virtual void setAlwaysRunSystem2() = 0;
    // Empties the tab's chat.
    virtual void clearChat() = 0;
    // The tab's send path with the text and no saved action; the agent run is not awaited.
    virtual void sendMessage(const std::string& text) = 0;
};

// The tabs of the current window.
class ChannelBrowser {
public:
    virtual ~ChannelBrowser() = default;
    // A new selected blank tab, driven by a client that hears its replies through communicator.
    virtual std::shared_ptr<ChannelTab> openTab(std::shared_ptr<SDKCommunicator> communicator) = 0;
    // The first tab in display order whose communicator has this id; none when no tab has.
    virtual std::shared_ptr<ChannelTab> findTab(const std::string& communicatorId) = 0;
    // Closes the tab and its child tabs.
    virtual void closeTab(const std::shared_ptr<ChannelTab>& tab) = 0;
    // The selected tab, or the placeholder before the first tab; never none.
    virtual std::shared_ptr<ChannelTab> selectedTab() = 0;
    // How many open tabs clients opened (tabs with a reply channel).
    virtual std::size_t clientTabCount() = 0;
};

} // namespace kv::app
