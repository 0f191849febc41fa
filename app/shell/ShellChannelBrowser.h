#pragma once
// The command channel's tabs in the program: those of one Browser (the current window's, taken by
// the handler for each task), with the faces that hold their reply channels. Main thread.

#include "app/browser/Browser.h"
#include "app/shell/ChannelBrowser.h"
#include "app/shell/ExternalTabFace.h"

#include <memory>

namespace kv::app {

class ShellChannelBrowser final : public ChannelBrowser {
public:
    ShellChannelBrowser(std::shared_ptr<Browser> browser, ExternalTabRegistry& registry);

    std::shared_ptr<ChannelTab> openTab(std::shared_ptr<SDKCommunicator> communicator) override;
    std::shared_ptr<ChannelTab> findTab(const std::string& communicatorId) override;
    void closeTab(const std::shared_ptr<ChannelTab>& tab) override;
    std::shared_ptr<ChannelTab> selectedTab() override;
    std::size_t clientTabCount() override;

private:
    std::shared_ptr<Browser> browser_;
    ExternalTabRegistry& registry_;
};

} // namespace kv::app
