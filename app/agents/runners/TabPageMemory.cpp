/*
 * Adapts a conversation's memory to the page memory interface of a script runner. The runner's own
 * tab is remembered, whatever tab the caller passes, and reading goes straight to the shared
 * memory.
 */
#include "app/agents/runners/TabPageMemory.h"

#include "app/agents/sensors/Memory.h"

namespace kv::app {

namespace {

class TabPageMemory final : public PageMemory {
public:
    TabPageMemory(std::shared_ptr<Memory> memory, std::weak_ptr<BrowserTab> tab)
        : memory_(std::move(memory)), tab_(std::move(tab)) {}

    void rememberPage(const std::shared_ptr<ConversationTab>&) override {
        // The lock keeps the tab alive while its page is being read.
        if (auto tab = tab_.lock())
            memory_->rememberPage(tab);
    }
    std::string describeRememberedPages() override { return memory_->describeRememberedPages(); }

private:
    std::shared_ptr<Memory> memory_;
    std::weak_ptr<BrowserTab> tab_;
};

} // namespace

std::shared_ptr<PageMemory> tabPageMemory(std::shared_ptr<Memory> memory, std::weak_ptr<BrowserTab> tab) {
    if (!memory)
        return std::make_shared<InactivePageMemory>();
    return std::make_shared<TabPageMemory>(std::move(memory), std::move(tab));
}

} // namespace kv::app
