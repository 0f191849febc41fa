/*
 * Readies a browser whose agents ask a stubbed model server, and gives it tasks over the session
 * bus. graphSearchRoutes scripts the server's answers, UsersModelMachine writes the server's
 * address into the settings, and DesktopTaskClient posts a task and waits for the outcome. Order
 * matters: keyWritten has to succeed before send, which reads the key from the file, and the
 * client has to exist before the outcome is posted, since its constructor sets up the listener.
 */
#include "app/shell/testing/UsersModelMachine.h"

#include "app/services/dbus/NotificationChannel.h"
#include "app/shell/testing/ChannelClient.h"

#include <fstream>
#include <memory>
#include <utility>

namespace kv::test {
namespace {

// The final D is the tab_id that send writes; the two must match, or outcome waits until its
// timeout.
constexpr const char* completionName = "com.kevolta.KevoltaBrowser.tab_completion.D";

nlohmann::json modelSettings(const StubServer& server, const UsersModel& model,
                             const nlohmann::json& settings) {
    nlohmann::json all = {{"backend.model.endpoint", server.baseUrl() + model.path},
                          {"backend.model.name", model.name}};
    // Keys in settings replace those above, so a test can give another endpoint or model name.
    all.update(settings);
    return all;
}

// Leaves out the line end; a file that cannot be opened gives "".
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

nlohmann::json graphSearchRoutes(const std::string& action, const std::string& prefix,
                                 Embeddings embeddings) {
    // The order is the script: the plan, the action, a go-ahead, then Done() and two closing
    // texts. One model call more or fewer in the loop would pair the later texts with the wrong
    // questions.
    nlohmann::json replies = nlohmann::json::array();
    for (const std::string text :
         {std::string("<json>{\"nodes\": [{\"name\": \"Press the button\", \"info\": \"Click Press Me "
                      "once\"}]}</json>"),
          "(Grounded Action)\n```swift\n" + action + "\n```", std::string("Continue as planned."),
          std::string("(Grounded Action)\n```swift\nDone()\n```"), std::string("Action: click the button"),
          std::string("Click the Press Me button once.")})
        replies.push_back(llm::testing::chatReply(text));
    // The outer braces make an array of one route, to which the embeddings route can be added.
    nlohmann::json routes = {
        {{"method", "POST"}, {"path", prefix + "/v1/chat/completions"}, {"replies", replies}}};
    if (embeddings == Embeddings::served)
        routes.push_back({{"method", "POST"},
                          {"path", prefix + "/v1/embeddings"},
                          {"replies", {llm::testing::embeddingsReply()}}});
    return {{"routes", routes}};
}

UsersModelMachine::UsersModelMachine(const StubServer& server, const UsersModel& model,
                                     const nlohmann::json& settings)
    : FreshMachine(modelSettings(server, model, settings)), applicationId(uniqueApplicationId()) {
    // Fixes the name for all starts of this machine, so a client can be given it before the
    // program runs.
    environment.emplace_back("KV_APPLICATION_ID", applicationId);
}

// connection_ is declared before heard_ and so is ready when the channel takes its own reference
// to it.
DesktopTaskClient::DesktopTaskClient(std::string applicationId, std::filesystem::path keyFile)
    : applicationId_(std::move(applicationId)), keyFile_(std::move(keyFile)),
      connection_(app::testing::sessionConnection()),
      heard_(std::make_shared<app::NotificationChannel>(platform::retainGObject(connection_.get()))) {}

bool DesktopTaskClient::keyWritten(std::chrono::milliseconds timeout) const {
    return app::testing::pumpUntil([&] { return std::filesystem::exists(keyFile_); }, timeout);
}

// Builds the dictionary as GVariant text with each value boxed, and leaves the brace open until
// the optional agent_type is in. The instruction is placed between single quotes as it stands, so
// it has to be text without quotes or backslashes.
std::string DesktopTaskClient::send(const std::string& instruction, const std::string& agent) {
    std::string dictionary = "{'command': <'desktop_task'>, 'tab_id': <'D'>, 'request_id': <'task-1'>, "
                             "'instruction': <'" +
                             instruction + "'>, 'token': <'" + firstLine(keyFile_) + "'>";
    if (!agent.empty())
        dictionary += ", 'agent_type': <'" + agent + "'>";
    return app::testing::postToChannel(connection_.get(), applicationId_, dictionary + "}");
}

std::optional<nlohmann::ordered_json> DesktopTaskClient::outcome(std::chrono::milliseconds timeout) {
    if (!app::testing::pumpUntil([&] { return !heard_.named(completionName).empty(); }, timeout))
        return std::nullopt;
    // Takes the first outcome since the client was made, so a second task needs a client of its
    // own.
    return heard_.named(completionName)[0].userInfo;
}

} // namespace kv::test
