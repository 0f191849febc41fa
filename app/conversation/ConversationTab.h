#pragma once
// What the conversation model needs of the browser tab that owns it. The tab model implements it; the
// conversation never sees a web view, so it is tested with a fake tab.
//
// Every member may be called from any thread unless its comment says otherwise; the tab model hops
// to the main thread itself where it must.

#include "platform/core/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class ActionManager;
class SDKCommunicator;

class ConversationTab {
public:
    virtual ~ConversationTab() = default;

    // Set when an external command opened or addressed the tab; never cleared.
    virtual bool apiRequest() const = 0;
    // The reply channel attached by the external command channel, if any.
    virtual std::shared_ptr<SDKCommunicator> sdkCommunicator() const = 0;
    // The unique bus name of the peer whose command addressed the tab; replies go to it alone. Absent:
    // replies are broadcast.
    virtual std::optional<std::string> commandingPeer() const = 0;
    // The tab this one was opened under, if any.
    virtual std::shared_ptr<ConversationTab> parent() const = 0;
    // The tab's conversation (it lives as long as the tab).
    virtual std::shared_ptr<ActionManager> actionManager() const = 0;

    virtual bool agentIsRunning() const = 0;
    virtual std::string pageTitle() const = 0;
    // The absolute text of the web view's address, absent without one.
    virtual std::optional<std::string> pageURL() const = 0;
    // The conversation so far between "<chatHistory>" and "</chatHistory>".
    virtual std::string chatHistoryText() const = 0;

    // The web view's current snapshot; absent without content or when the snapshot fails.
    virtual std::optional<platform::Image> screenshot() = 0;
    // The whole scrollable page as encoded image data; absent when it cannot be taken.
    virtual std::optional<std::vector<std::uint8_t>> fullPageSnapshot() = 0;
    // The accessibility-tree text of the page and its address text (both empty without content).
    struct TreeAndURL {
        std::string tree;
        std::string url;
    };
    virtual TreeAndURL accessibilityTreeAndURL() = 0;
};

} // namespace kv::app
