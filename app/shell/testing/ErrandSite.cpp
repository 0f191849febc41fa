/*
 * Sets up the two loopback servers an errand test uses and reads back what reached them. One
 * serves the fixture pages under /errands/ and takes what they post to /record/; the other answers
 * chat completions by a scenario that depends on the agent path. Results are not stored here:
 * lastRecord and modelRequests walk a server's request list at each call, so their answer covers
 * just the traffic that has arrived by then.
 */
#include "app/shell/testing/ErrandSite.h"

#include "tests/stub_backend/model/ModelRules.h"
#include "tests/stub_backend/model/PromptText.h"
#include "tests/support/AppDriver.h"
#include "tests/support/TempDir.h"

#include <filesystem>

namespace kv::test {
namespace {

// The model route and both counters use this path, so what is answered and what is counted stay in
// step.
constexpr const char* completions = "/v1/chat/completions";

StubServer::Options siteOptions() {
    StubServer::Options options;
    options.staticDir = sourceDir() / "tests" / "fixtures" / "pages" / "errands";
    options.staticPrefix = "/errands/";
    // Matching by prefix lets one route take the reports of all pages, "/record/visit.html" as
    // well as "/record/cart.html".
    options.scenario = {
        {"routes", {{{"method", "POST"}, {"path_prefix", "/record/"}, {"replies", {{{"status", 204}}}}}}}};
    return options;
}

} // namespace

std::string_view pathName(AgentPath path) {
    switch (path) {
    case AgentPath::fastAgent:
        return "fast agent";
    case AgentPath::stepAgent:
        return "step agent";
    case AgentPath::subtasks:
        return "subtasks";
    }
    // Reached for a value outside the enumerators. The switch has no default, so a compiler that
    // checks switches can point out a new path without a name.
    return "";
}

nlohmann::json pathSettings(AgentPath path) {
    // The fast and step agents share empty settings; the model server's route in
    // modelServerOptions tells them apart.
    if (path == AgentPath::subtasks)
        return {{"use2LevelPlanner", true}, {"allowSubtasks", true}};
    return nlohmann::json::object();
}

const std::vector<ErrandTask>& errandTasks() {
    static const std::vector<ErrandTask> tasks = {
        {"VisitForm", "visit.html", "Book a visit",
         R"(Fill in the visit form: Name "Grace Hopper", Notes "Step-free entrance", Visit date "03/14/2027", )"
         R"(Visit type "Guided tour", tick "Send me the newsletter", choose "By phone", then press "Book visit")"},
        {"SearchAndAddToCart", "shop.html", "Lamp shop",
         R"(Search for "desk lamp", open "Brass desk lamp", then press "Add to cart")"},
        {"CheckoutInASecondTab", "cart.html", "Your cart",
         R"(Open "Checkout", then Address "12 Harbour Street", City "Portsmouth", press "Continue", )"
         R"(choose "Express delivery", then press "Place order")"},
        {"TwoLinksThenAQuestion", "museum.html", "Harbour Museum",
         R"(Open "Visit us", then open "Opening hours", then tell me when the museum opens on Saturday)"},
    };
    return tasks;
}

ErrandSite::ErrandSite() : server_(siteOptions()) {}

std::string ErrandSite::url(const std::string& page) const {
    return server_.url("/errands/" + page);
}

std::optional<nlohmann::json> ErrandSite::lastRecord(const std::string& page) const {
    std::optional<nlohmann::json> last;
    // Runs through the whole list, so a later report replaces an earlier one: after A, then B, the
    // result is B. A request without "json" is passed over and leaves the last value in place.
    for (const auto& request : server_.requests())
        if (request.value("path", "") == "/record/" + page && request.contains("json"))
            last = request["json"];
    return last;
}

StubServer::Options modelServerOptions(AgentPath path, const std::string& record) {
    nlohmann::json route = {{"method", "POST"}, {"path", completions}, {"answer", "model"}};
    // The key must be set before the route is copied into the scenario below.
    if (path == AgentPath::stepAgent)
        route["fast_agent"] = "hands_over";
    StubServer::Options options;
    options.scenario = {{"routes", {route}}};
    options.recordFile = artefactDir() / record;
    // Clears the record of an earlier run, so old requests do not mix with new ones. A file that
    // is not there is no error for remove.
    std::filesystem::remove(options.recordFile);
    return options;
}

std::size_t modelRequests(const StubServer& model) {
    std::size_t count = 0;
    for (const auto& request : model.requests())
        count += request.value("path", "") == completions;
    return count;
}

std::size_t modelRequests(const StubServer& model, std::string_view kind) {
    std::size_t count = 0;
    // A completion request without "json" has no prompt to classify, so the counts by kind can add
    // up to less than the plain total.
    for (const auto& request : model.requests())
        if (request.value("path", "") == completions && request.contains("json"))
            count += stub::promptKind(stub::promptText(request["json"])) == kind;
    return count;
}

} // namespace kv::test
