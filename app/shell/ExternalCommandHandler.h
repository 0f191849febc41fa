#pragma once
// The external command channel's handler: a client process posts a dictionary (ChannelUserInfo) and
// the handler turns it into main-loop tasks on the current window's tabs and on the agent settings.
//
// One post carries a command part and a message part:
//   command "open_tab"            tab_id, request_id: a new selected blank tab with a reply channel
//                                 named tab_id, acknowledged to request_id
//   command "close_tab"           tab_id, request_id: acknowledges, then closes the tab
//   command "query"               tab_id, request_id, query: the request settings (planner mode
//                                 "s1_subtask" read as any other mode), then the query is sent
//   command "always_run_system_2" tab_id, request_id; protected: the tab always runs system 2
//   command "record_trajectory"   tab_id, request_id; protected: the tab reports its trajectory
//   command "desktop_task"        tab_id, request_id, instruction, optional agent_type ("Orvane" or
//                                 "Orvane0", the default) and max_steps; protected: the shared agent
//                                 runs the instruction on the desktop; tab_id names the reply
//                                 channel, whose completion carries the outcome (desktopTaskReply)
//   message                       the request settings, then the message goes to the selected tab
//                                 ("reset" true empties its chat first)
// A command without its required keys (or with an unknown agent type) does nothing and the message
// part still runs. A protected command, or a "test_env" (which moves all back-end traffic), without the
// channel key drops the whole post. Posts from a caller of another user are refused before anything is read.
//
// Tasks of one post run in creation order (command, settings, send), after those of earlier posts;
// each takes the current browser afresh. Main thread.
//
// A client cannot exhaust the browser: while maxPendingTasks tasks of earlier posts wait, or their posts
// hold maxPendingBytes, a post is shed as busy, and so is an "open_tab" that would take the tabs
// clients opened past maxClientTabs. So a flood of large posts keeps little queued, and another
// client's post waits behind little.

#include "app/agents/desktop/DesktopTaskRunner.h"
#include "app/shell/ChannelBrowser.h"
#include "app/shell/ChannelUserInfo.h"

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kv::app {

class AgentSettings;
class SDKCommunicator;

// Whether "planner_mode" "s1_subtask" names the system-1 worker mode (the message part) or reads as
// any other mode (a query).
enum class SubtaskPlannerMode { unknown, known };

// Applies the request's agent settings: planner_mode, allow_parallel_browsing, max_parallelism,
// max_steps, allow_replan and test_env, each independently, in that order; a key that is absent, of
// another type, or a negative number where a limit is meant changes nothing.
void applyRequestSettings(const ChannelUserInfo& userInfo, SubtaskPlannerMode mode, AgentSettings& settings);

// The completion info of a desktop task: its "result", its "messages" and, when the program returned
// one, its "value" (as JSON where it has a JSON form, else as text).
nlohmann::ordered_json desktopTaskReply(const agent::OutcomeV2& outcome);

// Whether two keys are equal, in a time that does not depend on where they differ.
bool channelKeysMatch(const std::string& offered, const std::string& key);

struct ExternalCommandServices {
    // Queues a main-loop task after those queued before.
    std::function<void(std::function<void()>)> post;
    // The current window's tabs, taken when a task runs.
    std::function<std::shared_ptr<ChannelBrowser>()> currentBrowser;
    AgentSettings* settings = nullptr;
    // A reply channel named id whose replies go to the peer (a unique bus name).
    std::function<std::shared_ptr<SDKCommunicator>(const std::string& id, const std::string& peer)>
        makeCommunicator;
    // The user id of a peer on the bus; an error text when it cannot be told.
    std::function<std::expected<uid_t, std::string>(const std::string& peer)> callerUid;
    // Our own user id.
    uid_t ownUid = 0;
    // Runs a task on the desktop with the shared agent; done is called once, on any thread.
    std::function<void(DesktopTask, DesktopTaskDone)> runDesktopTask;
};

// What became of a post: handled; refused (another user, or the caller could not be told); shed
// because the browser is busy with earlier posts or holds as many client tabs as it takes.
enum class PostVerdict { accepted, refused, busy };

inline constexpr std::size_t maxPendingTasks = 64;
// The bytes of the posts whose tasks wait; a post alone is taken whatever its size (up to the bus's
// bound for one).
inline constexpr std::size_t maxPendingBytes = 1 << 20;
inline constexpr std::size_t maxClientTabs = 32;

// One post as it arrived: the sender's unique bus name and its dictionary (none: no user info).
struct ExternalPost {
    std::string sender;
    std::optional<ChannelUserInfo> userInfo;
    // Its size on the bus.
    std::size_t bytes = 0;
};

class ExternalCommandHandler {
public:
    ExternalCommandHandler(ExternalCommandServices services, std::string key);

    // Checks the caller and the load, then handles the post.
    PostVerdict receive(const ExternalPost& post);
    // The handling itself, for a caller already checked.
    void handleExternalCommand(const ExternalPost& post);

private:
    void queueCommand(const std::string& command, const ChannelUserInfo& info, const std::string& sender);
    void queueDesktopTask(const ChannelUserInfo& info, const std::string& channelId,
                          const std::string& requestId, const std::string& sender);
    void queueMessage(const ChannelUserInfo& info, const std::string& sender);
    // Whether the post would take the browser past its bounds.
    bool overloaded(const ExternalPost& post);
    // services_.post, counted until the task has run.
    void queue(std::function<void()> task);

    ExternalCommandServices services_;
    std::string key_;
    // Tasks queued and not yet run, "open_tab" tasks among them, and the bytes of their posts; shared
    // with the tasks.
    struct Pending {
        std::size_t tasks = 0;
        std::size_t openTabs = 0;
        std::size_t bytes = 0;
    };
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    // A post's bytes, counted until the last of its tasks has run (and is gone).
    class PostCharge;
    // The charge of the post being handled, which its tasks hold.
    std::shared_ptr<PostCharge> charge_;
};

} // namespace kv::app
