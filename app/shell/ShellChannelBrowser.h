#pragma once
// The command channel's tabs in the program: those of one Browser (the current window's, taken by
// the handler for each task), whose faces (ShellTabFace) hold their reply channels. Main thread.

#include "app/browser/Browser.h"
#include "app/shell/ChannelBrowser.h"

#include <memory>

namespace kv::app {

class ShellChannelBrowser final : public ChannelBrowser {
public:
    explicit ShellChannelBrowser(std::shared_ptr<Browser> browser);

    std::shared_ptr<ChannelTab> openTab(std::shared_ptr<SDKCommunicator> communicator) override;
    std::shared_ptr<ChannelTab> findTab(const std::string& communicatorId) override;
    void closeTab(const std::shared_ptr<ChannelTab>& tab) override;
    std::shared_ptr<ChannelTab> selectedTab() override;
    std::size_t clientTabCount() override;

private:
    std::shared_ptr<Browser> browser_;
};

} // namespace kv::app
