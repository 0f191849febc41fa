/*
 * Turns posts from client processes into main-loop tasks that work on tabs, the agent settings and
 * the desktop agent. A post enters through receive, which settles who sent it and how much work is
 * waiting before handleExternalCommand reads the key and queues the command part, then the message
 * part. Those tasks go through queue, which keeps the shared Pending counts that the load check of
 * later posts reads. Tasks capture copies of the services, the ids and the counts instead of the
 * handler, and look up the browser when they run. Replies go back through a communicator, carrying
 * the request_id that the client gave.
 */
#include "app/shell/ExternalCommandHandler.h"

#include "agent/ActionSpace/Primitives/JsonValues.h"
#include "agent/Core/ReturnValueText.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/AgentSettings.h"
#include "app/services/Logger.h"

namespace kv::app {

namespace {

// One planner mode spelled out as the settings it switches, so that applyRequestSettings can apply
// every mode in the same way.
struct PlannerModeRow {
    std::string_view mode;
    bool use2LevelPlanner;
    bool system1;
    bool system2;
    // Empty means that the mode leaves the admin System2AgentOption as it was.
    std::optional<System2AgentOption> option;
};

// Picks the row by exact text. "s1_subtask" has its own row only with SubtaskPlannerMode::known;
// with unknown it falls through to the last row, as a misspelt mode does, which turns both systems
// on and selects orvane. No text is rejected.
PlannerModeRow plannerModeRow(const std::string& mode, SubtaskPlannerMode subtask) {
    if (mode == "s0")
        return {"s0", false, true, true, std::nullopt};
    if (mode == "s1")
        return {"s1", true, false, false, std::nullopt};
    if (mode == "s1_subtask" && subtask == SubtaskPlannerMode::known)
        return {"s1_subtask", false, false, true, System2AgentOption::s1worker};
    return {"other", false, true, true, System2AgentOption::orvane};
}

std::string yesNo(bool value) {
    return value ? "true" : "false";
}

} // namespace

// Writes into the one AgentSettings object the services point to, so a value set by one post stays
// for later work until something sets it again. Each key is read on its own, and a bad one does
// not stop those after it.
void applyRequestSettings(const ChannelUserInfo& info, SubtaskPlannerMode subtask, AgentSettings& settings) {
    if (const auto mode = info.text("planner_mode")) {
        Logger::info("API selected plannerMode: " + *mode);
        const PlannerModeRow row = plannerModeRow(*mode, subtask);
        settings.setUse2LevelPlanner(row.use2LevelPlanner);
        settings.setIsSystem1Enabled(row.system1);
        settings.setIsSystem2Enabled(row.system2);
        if (row.option)
            settings.setAdminSystem2Option(*row.option);
    }
    if (const auto allow = info.boolean("allow_parallel_browsing")) {
        Logger::info("API allowSubtasks: " + yesNo(*allow));
        settings.setAllowSubtasks(*allow);
    }
    // A limit below zero would leave the scheduler waiting for ever: ignored like a wrong type.
    if (const auto parallelism = info.integer("max_parallelism"); parallelism && *parallelism >= 0) {
        Logger::info("API selected maxParallelism: " + std::to_string(*parallelism));
        settings.setMaxParallelism(*parallelism);
    }
    // Zero is passed on here, unlike in queueDesktopTask, where a zero max_steps leaves the task's
    // default.
    if (const auto steps = info.integer("max_steps"); steps && *steps >= 0) {
        Logger::info("API maxSteps: " + std::to_string(*steps));
        settings.setAdminMaxSteps(*steps);
    }
    if (const auto replan = info.boolean("allow_replan")) {
        Logger::info("API allowReplan: " + yesNo(*replan));
        settings.setAdminAllowReplan(*replan);
    }
    if (const auto environment = info.text("test_env")) {
        Logger::info("API testEnv: " + *environment);
        // A text that names no TestEnvironment selects production; it does not keep the
        // environment set before.
        settings.setAdminTestEnv(
            fromRawValue<TestEnvironment>(*environment).value_or(TestEnvironment::production));
    }
}

bool channelKeysMatch(const std::string& offered, const std::string& key) {
    // Every byte of the longer text is looked at whatever the contents; only the lengths leak.
    const std::size_t length = std::max(offered.size(), key.size());
    // Unequal lengths count as a difference from the start. The loop reads missing bytes as 0, so
    // without this a key "abc" would match an offered "abc" followed by a zero byte.
    unsigned char difference = offered.size() == key.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
        const unsigned char b = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        // Differences are gathered with OR, so a later equal byte cannot clear an earlier
        // mismatch, and the loop has no early exit.
        difference |= static_cast<unsigned char>(a ^ b);
    }
    // Two empty texts leave difference at 0; the second condition makes an empty key match
    // nothing, so a handler without a key authorizes no post.
    return difference == 0 && !key.empty();
}

ExternalCommandHandler::ExternalCommandHandler(ExternalCommandServices services, std::string key)
    : services_(std::move(services)), key_(std::move(key)) {}

// The caller's uid is compared before the load, so a post of another user is refused even when the
// browser is busy. Accepted means that the post reached handleExternalCommand; it is also returned
// when that function drops the post, for instance for want of the key.
PostVerdict ExternalCommandHandler::receive(const ExternalPost& post) {
    // Without a lookup function the uid counts as unknown, and the post is refused.
    const auto uid = services_.callerUid ? services_.callerUid(post.sender)
                                         : std::expected<uid_t, std::string>(std::unexpected("no lookup"));
    if (!uid) {
        Logger::error("command channel: could not tell the user of " + post.sender + ": " + uid.error());
        return PostVerdict::refused;
    }
    if (*uid != services_.ownUid) {
        Logger::error("command channel: refused a post of another user from " + post.sender);
        return PostVerdict::refused;
    }
    if (overloaded(post))
        return PostVerdict::busy;
    // Must be set before the handling, because queue copies charge_ into each task.
    charge_ = std::make_shared<PostCharge>(pending_, post.bytes);
    handleExternalCommand(post);
    // Drops the handler's own hold, leaving the tasks as the owners. A post that queued nothing
    // gives its bytes back here.
    charge_.reset();
    return PostVerdict::accepted;
}

// Adds a post's bytes to the pending sum on construction and takes them off on destruction. The
// tasks of one post share a single charge, so a 1000-byte post with three tasks counts 1000, not
// 3000, until the last task is destroyed. Copying is deleted because a copy would subtract the
// bytes a second time.
class ExternalCommandHandler::PostCharge {
public:
    PostCharge(std::shared_ptr<Pending> pending, std::size_t bytes)
        : pending_(std::move(pending)), bytes_(bytes) {
        pending_->bytes += bytes_;
    }
    ~PostCharge() { pending_->bytes -= bytes_; }
    PostCharge(const PostCharge&) = delete;
    PostCharge& operator=(const PostCharge&) = delete;

private:
    // Shared ownership keeps the counts alive for a charge whose tasks outlast the handler.
    std::shared_ptr<Pending> pending_;
    std::size_t bytes_;
};

// Tests the state before this post adds its own tasks, so the task bound can be passed slightly:
// with 63 waiting, a post with a command and a message is taken and brings them to 66. The byte
// bound applies only while other bytes are pending. With 1,000,000 pending, a post of 40,000 fits
// under 1,048,576 and one of 50,000 is shed, yet a post larger than the bound is taken when
// nothing waits.
bool ExternalCommandHandler::overloaded(const ExternalPost& post) {
    if (pending_->tasks >= maxPendingTasks ||
        (pending_->bytes > 0 && pending_->bytes + post.bytes > maxPendingBytes)) {
        Logger::warn("command channel: busy with earlier posts; shed a post from " + post.sender);
        return true;
    }
    const bool opensTab =
        post.userInfo && post.userInfo->text("command") == std::optional<std::string>("open_tab");
    // Open tabs and queued openings are added up: 30 tabs and 1 queued let another in, 30 and 2
    // reach 32 and shed the whole post, its message part included.
    if (opensTab && services_.currentBrowser()->clientTabCount() + pending_->openTabs >= maxClientTabs) {
        Logger::warn("command channel: clients hold " + std::to_string(maxClientTabs) +
                     " tabs; shed an open_tab from " + post.sender);
        return true;
    }
    return false;
}

// Counts the task now and uncounts it as it starts, before its body, so the count also falls if
// the body throws. The captured charge is not used in the body; holding it keeps the post's bytes
// counted until the task object is gone. When handleExternalCommand is called directly, charge_ is
// null and only the task count moves.
void ExternalCommandHandler::queue(std::function<void()> task) {
    ++pending_->tasks;
    services_.post([pending = pending_, charge = charge_, task = std::move(task)] {
        --pending->tasks;
        task();
    });
}

// Nothing is queued until the key checks that concern the whole post are done, so a dropped post
// leaves no half of itself behind.
void ExternalCommandHandler::handleExternalCommand(const ExternalPost& post) {
    Logger::debug("received notification: from " + post.sender + (post.userInfo ? "" : " without user info"));
    if (!post.userInfo)
        return;
    const ChannelUserInfo& info = *post.userInfo;

    const auto token = info.text("token");
    // A missing or wrong token does not end the handling; it only leaves the post without access
    // to the protected parts.
    const bool authorized = token && channelKeysMatch(*token, key_);
    if (token && !authorized)
        Logger::debug("invalid internal key");
    // Checked ahead of the command because test_env would take effect through a query or a
    // message, neither of which needs the key.
    if (info.text("test_env") && !authorized) {
        Logger::error("refused a change of the back-end environment without the channel key");
        return;
    }

    if (const auto command = info.text("command")) {
        if ((*command == "always_run_system_2" || *command == "record_trajectory" ||
             *command == "desktop_task") &&
            !authorized) {
            Logger::error(*command == "record_trajectory"
                              ? "unauthorized personal trying to access record_trajectory"
                              : "refused " + *command + " without the channel key");
            // Returns before queueMessage, so the message part is dropped too. An unknown or
            // incomplete command, by contrast, only ends queueCommand.
            return;
        }
        queueCommand(*command, info, post.sender);
    }
    queueMessage(info, post.sender);
}

// Validates the keys now and leaves the work on the tab to a queued task, since an earlier task
// may still open or close the tab that tab_id names.
void ExternalCommandHandler::queueCommand(const std::string& command, const ChannelUserInfo& info,
                                          const std::string& sender) {
    const bool known = command == "open_tab" || command == "close_tab" || command == "query" ||
                       command == "always_run_system_2" || command == "record_trajectory" ||
                       command == "desktop_task";
    if (!known) {
        Logger::warn("Unsupported command: " + command);
        return;
    }
    if (command == "open_tab")
        Logger::debug("opening new tab");
    const auto tabId = info.text("tab_id");
    const auto requestId = info.text("request_id");
    if (!tabId || !requestId)
        return;
    const auto notFound = [tabId = *tabId] {
        Logger::error("tab with sdk communicator id " + tabId + " not found");
    };
    auto services = services_;

    if (command == "open_tab") {
        // Raised before the task is queued, so that overloaded sees the coming tab; the task
        // lowers it again just before the tab is opened.
        ++pending_->openTabs;
        queue([services, pending = pending_, tabId = *tabId, requestId = *requestId, sender] {
            --pending->openTabs;
            auto communicator = services.makeCommunicator(tabId, sender);
            auto tab = services.currentBrowser()->openTab(communicator);
            tab->setIsBlankTab(true);
            tab->markApiRequest(sender);
            Logger::debug("posting " + requestId + " completion from tab " + tabId);
            communicator->sendTabCompletion(requestId, std::nullopt, nlohmann::ordered_json::object());
        });
    } else if (command == "close_tab") {
        queue([services, tabId = *tabId, requestId = *requestId, notFound] {
            auto browser = services.currentBrowser();
            auto tab = browser->findTab(tabId);
            if (!tab)
                return notFound();
            Logger::debug("closing tab");
            // The reply uses the tab's own communicator, so it is sent while the tab is still
            // open.
            tab->communicator()->sendTabCompletion(requestId, std::nullopt, nlohmann::ordered_json::object());
            browser->closeTab(tab);
        });
    } else if (command == "always_run_system_2") {
        queue([services, tabId = *tabId, requestId = *requestId, notFound] {
            auto tab = services.currentBrowser()->findTab(tabId);
            if (!tab)
                return notFound();
            tab->setAlwaysRunSystem2();
            tab->communicator()->sendTabCompletion(requestId, std::nullopt, nlohmann::ordered_json::object());
        });
    } else if (command == "record_trajectory") {
        Logger::debug("toggle on recording trajectory");
        queue([services, tabId = *tabId, requestId = *requestId] {
            auto tab = services.currentBrowser()->findTab(tabId);
            if (!tab)
                return;
            tab->communicator()->setRecordingTrajectory(true);
            tab->communicator()->sendTabCompletion(requestId, std::nullopt, nlohmann::ordered_json::object());
        });
    } else if (command == "desktop_task") {
        queueDesktopTask(info, *tabId, *requestId, sender);
    } else if (command == "query") {
        const auto query = info.text("query");
        if (!query)
            return;
        queue([services, info, tabId = *tabId, requestId = *requestId, query = *query, notFound] {
            auto tab = services.currentBrowser()->findTab(tabId);
            if (!tab)
                return notFound();
            tab->setIsBlankTab(false);
            tab->markApiRequest(std::nullopt);
            Logger::debug("querying tab with query " + query);
            applyRequestSettings(info, SubtaskPlannerMode::unknown, *services.settings);
            auto communicator = tab->communicator();
            // Request id and starting time are set before the send is posted, so both are in place
            // when sendMessage runs. The assignment replaces the former ids instead of adding to
            // them.
            communicator->pendingRequests = {requestId};
            communicator->startingTime = platform::systemClock().now();
            // Posted directly, not through queue: the send runs after tasks already waiting and is
            // not part of the pending counts.
            services.post([tab, query] { tab->sendMessage(query); });
        });
    }
}

// A nil return value leaves "value" out. A value without a JSON form, or whose form is JSON null,
// is given as text, so "value" is never null.
nlohmann::ordered_json desktopTaskReply(const agent::OutcomeV2& outcome) {
    nlohmann::ordered_json reply = {{"result", std::string(agent::toString(outcome.result()))},
                                    {"messages", outcome.messages()}};
    const agent::Value value = outcome.returnValue();
    if (value.isNil())
        return reply;
    if (auto json = agent::jsonFromValue(value); json && !json->is_null())
        reply["value"] = std::move(*json);
    else
        reply["value"] = agent::stringifyValue(value);
    return reply;
}

// Queues one task that makes a reply channel and starts the agent; no tab is looked up or opened.
// An agent type that is given but not recognized is an error, while an absent one means "Orvane0".
void ExternalCommandHandler::queueDesktopTask(const ChannelUserInfo& info, const std::string& channelId,
                                              const std::string& requestId, const std::string& sender) {
    const auto instruction = info.text("instruction");
    const auto type = desktopAgentType(info.text("agent_type").value_or("Orvane0"));
    if (!instruction || !type || !services_.runDesktopTask) {
        Logger::error("desktop_task needs an instruction and the agent type Orvane or Orvane0");
        return;
    }
    DesktopTask task{.instruction = *instruction, .agentType = *type};
    // Zero, a negative number or a missing key keeps the default of DesktopTask.
    if (const auto steps = info.integer("max_steps"); steps && *steps > 0)
        task.maxSteps = static_cast<int>(*steps);
    auto services = services_;
    queue([services, task = std::move(task), channelId, requestId, sender] {
        auto communicator = services.makeCommunicator(channelId, sender);
        // Holds the communicator until the outcome arrives, and touches neither the handler nor a
        // tab, because it may be called on another thread.
        services.runDesktopTask(task, [communicator, requestId](std::shared_ptr<agent::OutcomeV2> outcome) {
            communicator->sendTabCompletion(requestId, std::nullopt, desktopTaskReply(*outcome));
        });
    });
}

// Only an absent message ends this early; an empty text is still sent.
void ExternalCommandHandler::queueMessage(const ChannelUserInfo& info, const std::string& sender) {
    const auto message = info.text("message");
    if (!message)
        return;
    Logger::info("Received message: " + *message);
    const bool reset = info.boolean("reset").value_or(false);
    auto services = services_;
    // A task of its own, queued first so that the settings are in place before the message is
    // sent. Here "s1_subtask" selects the s1worker option.
    queue([services, info] { applyRequestSettings(info, SubtaskPlannerMode::known, *services.settings); });
    queue([services, message = *message, reset, sender] {
        auto tab = services.currentBrowser()->selectedTab();
        tab->setIsBlankTab(false);
        tab->markApiRequest(sender);
        if (reset)
            tab->clearChat();
        // The selected tab may have no communicator, in which case the report is skipped and the
        // message still goes out. A message "hello" is reported as "query:hello".
        if (auto communicator = tab->communicator())
            communicator->reportStatus("metric", std::nullopt, {{"response", "query:" + message}});
        services.post([tab, message] { tab->sendMessage(message); });
    });
}

} // namespace kv::app
