#pragma once
// What the script runners use of a tab's page memory: told after every native call, read as one text.
// The conversation's page memory serves it through tabPageMemory (TabPageMemory.h).

#include "app/conversation/ConversationTab.h"

#include <memory>
#include <string>

namespace kv::app {

class PageMemory {
public:
    virtual ~PageMemory() = default;
    // Stores the tab's current page (off the script's path; may block).
    virtual void rememberPage(const std::shared_ptr<ConversationTab>& tab) = 0;
    // Every remembered page as "URL: ...\nTITLE: ...\nCONTENT: ...", joined by blank lines.
    virtual std::string describeRememberedPages() = 0;
};

// Remembers nothing (the memory of sub-tab runners and of tests).
class InactivePageMemory final : public PageMemory {
public:
    void rememberPage(const std::shared_ptr<ConversationTab>&) override {}
    std::string describeRememberedPages() override { return {}; }
};

} // namespace kv::app
