#pragma once
// The program's computer for the tool actions: the conversation's tab for pictures, tree and
// address, the OS controller for pointer moves, clicks, typing and keys, each refused while the
// browser window is not active. Input goes out as synthesised X events (XTest).

#include "app/agents/system2/AnthropicAgent.h"
#include "app/agents/system2/AnthropicTools.h"
#include "platform/workspace/Workspace.h"

#include <memory>

namespace kv::app {

class ActionManager;
class OsController;

class AnthropicTabComputer final : public AnthropicComputer {
public:
    AnthropicTabComputer(std::shared_ptr<ActionManager> actionManager,
                         std::shared_ptr<OsController> osController);

    std::optional<platform::Image> screenshot() override;
    std::string accessibilityTree() override;
    std::optional<std::string> url() override;
    std::optional<platform::Rect> webViewFrame() override;
    std::string moveMouse(platform::Point screenPoint) override;
    bool leftClick() override;
    std::string type(const std::string& text) override;
    std::string tapKey(const std::string& name) override;
    void showImage(const platform::Image& image) override;

private:
    std::shared_ptr<ActionManager> actionManager_;
    std::shared_ptr<OsController> osController_;
};

// Services and chat of the program: requests and reports through the back-end client, the front
// application from the desktop workspace (ours when its process is this one, or when none is
// known), the chat of the conversation. `tabIsSelected` comes from the window that owns the tab.
AnthropicAgentServices anthropicProgramServices(const KevoltaServer& server,
                                                std::shared_ptr<platform::Workspace> workspace,
                                                std::shared_ptr<ActionManager> actionManager,
                                                std::function<bool()> tabIsSelected);
// With a back-end client the run ends with the system-2 result item (like and dislike post their
// feedback through it); without one, with a plain agent message.
AnthropicAgentChat anthropicProgramChat(std::shared_ptr<ActionManager> actionManager,
                                        const KevoltaServer* server = nullptr);

// Whether the front application is this process (or unknown: a bare X server reports none).
bool browserIsFrontApplication(platform::Workspace& workspace);

} // namespace kv::app
