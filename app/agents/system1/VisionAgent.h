#pragma once
// The experimental vision-only agent of a tab: one JavaScript runner in the background over the
// tab's controllers (with workingMemory() and goback(), which the loop's prompt offers), driven by
// the screenshot agent loop for one task. Each run first waits for the tab's state (snapshot and
// tree). With the two-level planner switched on it then only marks the tab and prints the network
// line; the planner of that mode is not built, since nothing runs it.
//
// The run clears the tab's run flag when it ends, so the tab does not stay "running".

#include "app/agents/system1/ScreenshotLoop.h"
#include "app/browser/ControlMode.h"
#include "app/services/NetworkMonitor.h"
#include "platform/core/Cancellation.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class ActionManager;
class AgentSettings;
class BrowserTab;
class GeneralController;
class JSAgentRunner;
class KevoltaServer;
class LanguageServer;
class Memory;

struct NetworkReading {
    NetworkMonitor::ConnectionType connectionType = NetworkMonitor::ConnectionType::none;
    double latency = 0;
    double speedMbps = 0;
};

// "Network status: wifi latency: 12.5ms speed: 0.0Mbps".
std::string networkStatusLine(const NetworkReading& reading);
// A double as the status line writes it: the shortest exact form, with ".0" for whole numbers.
std::string plainDecimal(double value);

struct VisionAgentParts {
    ControlMode controlMode = ControlMode::background;
    bool allowSubtasks = false;
    bool useOrvane1 = false;
    int maxSteps = 200;
    std::shared_ptr<BrowserTab> tab;
    std::shared_ptr<ActionManager> manager;
    std::shared_ptr<Memory> memory;
    std::shared_ptr<AgentSettings> agentSettings;
    KevoltaServer* server = nullptr;
    const LanguageServer* languageServer = nullptr;
    // The Gemini models' key, read at each request (from the secret store; empty by default).
    std::function<std::string()> geminiKey;
    // Main thread: starts a measurement and gives the previous one.
    std::function<NetworkReading()> measureNetwork;
    std::function<bool()> allowForegroundControl;
    std::function<std::optional<std::string>()> userSystemPrompt;
    platform::CancellationToken token;
};

class VisionAgent {
public:
    static constexpr std::string_view visionModel = "gemini/gemini-2.0-flash-thinking-exp-01-21";

    // Main thread: builds the runner on the tab.
    static std::expected<std::unique_ptr<VisionAgent>, std::string> create(VisionAgentParts parts);
    ~VisionAgent();

    // Worker thread: runs the task through the loop and returns when it has ended.
    void run(const std::string& task);

    const std::string& task() const { return task_; }
    ScreenshotAgentState& orvane() { return orvane_; }

private:
    explicit VisionAgent(VisionAgentParts parts);
    void logNetworkStatus();
    void prepareTab();
    ScreenshotLoopServices loopServices();
    void report(const LoopReport& report);

    VisionAgentParts parts_;
    ScreenshotAgentState orvane_;
    std::unique_ptr<JSAgentRunner> runner_;
    std::shared_ptr<GeneralController> controller_;
    std::string task_;
};

} // namespace kv::app
