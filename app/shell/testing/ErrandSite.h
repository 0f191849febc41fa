#pragma once
// The errands fixture site (tests/fixtures/pages/errands) on a loopback server of its own, whose pages
// report the values they hold; a model server of its own whose answers the stub's rule table computes
// from each prompt (tests/stub_backend/model); and the agent paths a user can send a task along.

#include "tests/support/StubServer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

// The way a task goes: the fast agent's one program alone; the step agent, after the fast agent's
// program gave up; the planner's subtasks, each done by a subtask agent.
enum class AgentPath { fastAgent, stepAgent, subtasks };

std::string_view pathName(AgentPath path);

// The settings that send a task along the path.
nlohmann::json pathSettings(AgentPath path);

// An errand of the site: where it starts (the page, and its title shown once it is open) and the task.
struct ErrandTask {
    std::string name;
    std::string page;
    std::string title;
    std::string task;
};

// The visit form (every kind of control), search and add to cart, a two-page checkout in a second
// tab, two links then a question.
const std::vector<ErrandTask>& errandTasks();

class ErrandSite {
public:
    ErrandSite();
    // The address of a page of the site ("visit.html").
    std::string url(const std::string& page) const;
    // The last values the page reported (its JSON), none before its first report.
    std::optional<nlohmann::json> lastRecord(const std::string& page) const;

private:
    StubServer server_;
};

// A user's model server answering by the rule table; on this path, the fast agent hands over to the
// step agent. Its requests are recorded in the artefacts as `record` (a .jsonl file).
StubServer::Options modelServerOptions(AgentPath path, const std::string& record);

// The chat completion requests the model server has had, and of them those whose prompt the kind
// names ("step agent", "subtask agent", ...: tests/stub_backend/model/ModelRules.h).
std::size_t modelRequests(const StubServer& model);
std::size_t modelRequests(const StubServer& model, std::string_view kind);

} // namespace kv::test
