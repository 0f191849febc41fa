#pragma once
// A back-end client over the loopback stub, with a fake sign-in state, key map and user defaults that
// a test changes while the client runs.

#include "app/services/server/KevoltaServer.h"
#include "tests/support/StubServer.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace kv::app::testing {

inline constexpr const char* productionToken = "PRODtoken0123456789abcdefABCDEF9";
inline constexpr const char* stagingToken = "STAGEtoken-0123456789+abcdefgh";
inline constexpr const char* cloudFunctionToken = "CFtoken012345678";

// What the client reads of the user and the settings; tests change it at any time.
class FakeAccount {
public:
    void signIn(std::string id, std::string email);
    void signOut();
    void setInternalEmails(std::set<std::string> emails);
    void setModelKey(std::string provider, std::string key);
    void setUserDefault(std::string key, nlohmann::json value);
    void setAdminSystem1Option(std::optional<System1AgentOption> option);
    void setAdminPlannerModel(std::optional<PlannerModel> model);

    // A context whose readers ask this account (which must outlive it).
    BackendContext context(llm::Configuration configuration);

private:
    mutable std::mutex mutex_;
    std::optional<UserIdentity> user_;
    std::set<std::string> internalEmails_;
    std::map<std::string, std::string> modelKeys_;
    std::map<std::string, nlohmann::json> defaults_;
    std::optional<System1AgentOption> system1Option_ = System1AgentOption::gemini2flash;
    std::optional<PlannerModel> plannerModel_ = PlannerModel::claude35Sonnet;
};

// The configuration of a client whose servers and cloud functions all are the stub: production is
// stub/, staging stub/staging-server, cloud functions stub/<environment path>.
std::map<std::string, std::string> stubSettings(const test::StubServer& stub);
llm::Configuration stubConfiguration(const test::StubServer& stub,
                                     std::map<std::string, std::string> extraSettings = {},
                                     bool withTokens = true);

// One route of a stub scenario.
nlohmann::json route(std::string method, std::string path, nlohmann::json replies);

// Runs fn on a thread of its own and returns its result: requests refuse the main thread, and a test
// may have declared its thread the main one.
template <class F> auto offMain(F&& fn) {
    return std::async(std::launch::async, std::forward<F>(fn)).get();
}

} // namespace kv::app::testing
