/*
 * Takes a message typed in a tab's chat and starts what it calls for: a hint for empty text, a
 * page load, a replay of a saved action or an agent run. sendMessage picks the route, startAgent
 * checks that a run may begin, and startTask posts the job to the agent queue, where runSession or
 * runVision does the work. Waiting callbacks and queued jobs hold the tab weakly. A job that got
 * hold of the tab ends by posting endAgentTask to the main thread.
 */
#include "app/browser/AgentLauncher.h"

#include "app/browser/BrowserTab.h"
#include "app/browser/MainThreadReply.h"
#include "app/services/Logger.h"
#include "app/services/RunTimer.h"
#include "app/services/images/ImageProcessing.h"
#include "platform/core/Base64.h"
#include "platform/core/MainActor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

constexpr auto popoverTime = 1s;

std::string lowerCased(std::string text) {
    // tolower is undefined for negative values, which bytes of non-ASCII text can have as plain
    // char, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Shows text in the chat input's popover for a second.
void showPopover(const std::shared_ptr<BrowserTab>& tab, const std::string& text) {
    tab->inputPopoverText.set(text);
    tab->environment().timers->start(popoverTime, [weak = std::weak_ptr<BrowserTab>(tab)] {
        if (auto alive = weak.lock())
            alive->inputPopoverText.set(std::nullopt);
    });
}

// Hands the last reference of a tab held by a worker back to the main thread, where a tab goes.
void releaseOnMain(std::shared_ptr<BrowserTab> tab, std::function<void(BrowserTab&)> then = {}) {
    platform::MainActor::post([tab = std::move(tab), then = std::move(then)] {
        if (then)
            then(*tab);
    });
}

std::string jpegBase64(const std::optional<platform::Image>& image) {
    // No image and a failed conversion both end as empty text, so the session can't tell them
    // apart.
    if (!image)
        return {};
    auto data = ImageProcessing::convertImageToData(*image, true, BitmapFileType::jpeg, 1.0);
    return data ? platform::base64Encode(*data) : std::string();
}

ControlMode controlMode(const SendPathEnvironment& send) {
    auto foreground =
        send.admin.boolValue ? send.admin.boolValue("adminAllowForegroundControl") : std::nullopt;
    // An absent reader, a setting without value and false all give background; foreground control
    // takes an explicit true.
    return foreground.value_or(false) ? ControlMode::foreground : ControlMode::background;
}

std::optional<int> adminMaxSteps(const SendPathEnvironment& send) {
    return send.admin.intValue ? send.admin.intValue("adminMaxSteps") : std::nullopt;
}

AgentSwitches switchesOf(const SendPathEnvironment& send) {
    return send.agentSwitches ? send.agentSwitches() : AgentSwitches{};
}

// What the session task reads of the tab on the main thread.
struct TabReading {
    std::string url;
    std::string pageTitle;
    // If the main thread gives no reading, this default makes runSession leave the focused element
    // empty.
    bool isQueryFieldFocused = true;
    bool alwaysRunSystem2 = false;
    std::string sessionId;
};

SessionRequest sessionRequest(const SendPathEnvironment& send, const TabReading& tab, StateInfo state,
                              const std::string& query, const std::string& context) {
    SessionRequest request;
    request.query = query;
    request.context = context;
    request.state = std::move(state);
    const AgentSwitches switches = switchesOf(send);
    request.isInternalUser = send.isInternalUser && send.isInternalUser();
    request.enableAgent1 = switches.isSystem1Enabled;
    request.system2Option = System2AgentOption::none;
    if (switches.isSystem2Enabled) {
        auto option = send.admin.system2Option ? send.admin.system2Option() : std::nullopt;
        // Reached only with system 2 switched on: a missing setting then means orvane, while a
        // switched-off system 2 stays at none whatever the setting says.
        request.system2Option = option.value_or(System2AgentOption::orvane);
    }
    request.allowSubtasks = switches.allowSubtasks;
    request.use2LevelPlanner = switches.use2LevelPlanner;
    request.planRunnerControlMode = controlMode(send);
    request.planRunnerMaxSteps = planRunnerMaxSteps(adminMaxSteps(send));
    request.controlMode = controlMode(send);
    request.maxSteps = sessionMaxSteps(adminMaxSteps(send));
    if (tab.alwaysRunSystem2) {
        Logger::debug("toggle sessionAgent to always run system2");
        request.alwaysRunAgent2 = true;
    }
    return request;
}

// The agent task of a tab, on the agent queue.
void runSession(const std::weak_ptr<BrowserTab>& weak, const std::optional<platform::Image>& image,
                const std::string& query, const std::string& context, std::uint64_t task,
                const platform::CancellationToken& token) {
    // From here the worker owns a reference, so the tab stays alive through the whole run; it is
    // given up through releaseOnMain, not at the end of this function.
    auto tab = weak.lock();
    if (!tab)
        return;
    auto send = tab->environment().sendPath;
    RunTimer timer("agent task");
    const std::string imageString = jpegBase64(image);
    // The tab's values are read in one visit to the main thread while this worker waits. If the
    // tab has gone, the closure returns without replying, and value_or lets the run go on with the
    // defaults.
    const TabReading reading =
        MainThreadReply<TabReading>::await(tab->environment().mainThreadWait, [weak](auto reply) {
            auto alive = weak.lock();
            if (!alive)
                return;
            reply(TabReading{alive->webView().uri().value_or(""), alive->pageTitle.get(),
                             alive->isQueryFieldFocused.get(), alive->alwaysRunSystem2.get(),
                             alive->actionManager().currentSessionId()});
        }).value_or(TabReading{});
    StateInfo state;
    state.url = reading.url;
    state.a11ytree = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on).value_or("");
    // While the chat input holds the focus, the page has none worth reporting.
    state.focusedElement = reading.isQueryFieldFocused ? "" : tab->pageAccess().focusedElementDescription();
    state.pageTitle = reading.pageTitle;
    state.imageString = imageString;
    Logger::warn("actionManger: ", reading.sessionId);
    const SessionRequest request = sessionRequest(*send, reading, std::move(state), query, context);
    timer.printExecutionTime();
    // Reading the page takes time, and the run may have been stopped meanwhile. The session is
    // skipped then, but the code below still ends the task; otherwise the tab would stay marked as
    // running.
    if (!token.isCancelled())
        send->sessions->performSession(*tab, request, token);
    releaseOnMain(std::move(tab), [task](BrowserTab& ended) {
        Logger::debug("BrowserTab setting agentIsRunning to false");
        ended.endAgentTask(task);
    });
}

void runVision(const std::weak_ptr<BrowserTab>& weak, const VisionRequest& request, std::uint64_t task,
               const platform::CancellationToken& token) {
    auto tab = weak.lock();
    if (!tab)
        return;
    // No page reading comes first here: startAgent filled in the request before the job was
    // queued. As in runSession, a cancelled run still ends its task.
    if (!token.isCancelled())
        tab->environment().sendPath->sessions->runVisionAgent(*tab, request, token);
    releaseOnMain(std::move(tab), [task](BrowserTab& ended) { ended.endAgentTask(task); });
}

// Starts job on the agent queue as the tab's running task.
void startTask(const std::shared_ptr<BrowserTab>& tab,
               std::function<void(std::uint64_t, const platform::CancellationToken&)> job) {
    auto source = std::make_shared<platform::CancellationSource>();
    // Begun before the job is posted, so the task number exists and the stop function is
    // registered when the job starts. That function and the queue's token share one source, so
    // stopping cancels the token the job checks.
    const std::uint64_t task = tab->beginAgentTask([source] { source->cancel(); });
    tab->environment().sendPath->agentQueue->post(
        [job = std::move(job), task](const platform::CancellationToken& token) { job(task, token); },
        source->token());
}

} // namespace

// Items of a finished exchange are hidden, not erased, so the list keeps its length; a monologue
// isn't hidden here and just stops being active.
void retireFinishedItems(std::vector<ChatItem>& items) {
    for (auto item = items.rbegin(); item != items.rend(); ++item)
        switch (item->type) {
        case ChatItemType::recommendation:
        case ChatItemType::system1success:
        case ChatItemType::system2success:
        case ChatItemType::replayFinish:
        case ChatItemType::subtask:
        case ChatItemType::modelSetup:
            item->hidden = true;
            break;
        case ChatItemType::monologue:
            item->active = false;
            break;
        default:
            break;
        }
}

void AgentLauncher::sendMessage(const std::shared_ptr<BrowserTab>& tab, const std::string& text,
                                const std::optional<SavedAction>& bestMatch, std::function<void()> done) {
    // Each route below ends by calling this. done may be empty, and calling an empty std::function
    // would throw.
    auto finish = [done = std::move(done)] {
        if (done)
            done();
    };
    tab->actionManager().updateItems(retireFinishedItems);
    Logger::info("Sending message: ", text, " for tab: ", tab->webView().contentIdentity()->token());
    if (text.empty()) {
        showPopover(tab, emptyMessageText);
        tab->query.set(text);
        finish();
        return;
    }
    // Read before addUserMessage, so the context holds the earlier chat and not the message that
    // is passed beside it as the query.
    const std::string context = tab->chatHistoryText();
    Logger::debug("context: ", context);
    tab->actionManager().addUserMessage(text);
    tab->pageDisplayTitle.set(text);

    const auto* send = tab->environment().sendPath.get();
    if (send && send->isURLLike && send->isURLLike(text)) {
        // Only a failed load falls back to the agent, with the same text and no screenshot; a
        // missing outcome or another result starts nothing. done is called without waiting for
        // that outcome.
        tab->openTypedURL(text, [weak = std::weak_ptr<BrowserTab>(tab), text,
                                 context](std::shared_ptr<agent::OutcomeV2> outcome) {
            auto alive = weak.lock();
            if (alive && outcome && outcome->result() == agent::OutcomeType::failure)
                startAgent(alive, text, std::nullopt, context);
        });
        finish();
        return;
    }
    // The whole title has to match, apart from case: "Book Flight" replays for "book flight" but
    // not for "book flight today".
    if (bestMatch && lowerCased(bestMatch->title) == lowerCased(text)) {
        std::printf("Replay the bestMatch: %s\n", bestMatch->toDictionary().dump().c_str());
        std::fflush(stdout);
        tab->environment().timers->start(0ms, [weak = std::weak_ptr<BrowserTab>(tab), action = *bestMatch] {
            auto alive = weak.lock();
            const auto& sendPath = alive ? alive->environment().sendPath : nullptr;
            if (alive && sendPath && sendPath->sessions)
                sendPath->sessions->explainBestMatch(*alive, action);
        });
        finish();
        return;
    }
    tab->pageAccess().screenshot(
        [weak = std::weak_ptr<BrowserTab>(tab), text, context, finish](std::optional<platform::Image> image) {
            if (auto alive = weak.lock())
                startAgent(alive, text, std::move(image), context);
            // Outside the check, so done is called even when the tab closed while the screenshot
            // was taken.
            finish();
        });
}

void AgentLauncher::startAgent(const std::shared_ptr<BrowserTab>& tab, const std::string& query,
                               std::optional<platform::Image> image, const std::string& context) {
    const auto& send = tab->environment().sendPath;
    if (!tab->browser() || !send || !send->sessions || !send->agentQueue)
        return;
    tab->clearReusableSubtabs();
    // Checked first on every path: a second agent never starts beside a running one.
    if (tab->agentIsRunning().get()) {
        showPopover(tab, agentRunningText);
        // Puts the refused text back into the query, so it can be sent again after the running
        // agent ends.
        tab->query.set(query);
        return;
    }
    // A run that cannot plan would only end in an error: the chat says what to set up instead.
    if (const auto missing = send->missingSetup ? send->missingSetup() : std::nullopt) {
        tab->actionManager().addModelSetupNotice(*missing);
        return;
    }
    tab->actionManager().beginRun();
    std::weak_ptr<BrowserTab> weak = tab;
    const bool visionOnly =
        send->admin.boolValue && send->admin.boolValue("adminVisionOnlyAgent").value_or(false);
    if (visionOnly) {
        Logger::warn("experiemental vision only agent");
        const AgentSwitches switches = switchesOf(*send);
        // Settings are read now, on the calling side; a session job reads them later, when it runs
        // on the queue.
        VisionRequest request{
            query, context, controlMode(*send), switches.allowSubtasks, switches.use2LevelPlanner, 200};
        startTask(tab, [weak, request](std::uint64_t task, const platform::CancellationToken& token) {
            runVision(weak, request, task, token);
        });
        return;
    }
    startTask(tab, [weak, image = std::move(image), query,
                    context](std::uint64_t task, const platform::CancellationToken& token) {
        runSession(weak, image, query, context, task, token);
    });
}

} // namespace kv::app
