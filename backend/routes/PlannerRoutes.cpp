// The planner routes: "/v2/planner" (the fast agent's whole program, or the hierarchical planner's
// plan), "/v2/planner/system2" (the step agent's next step, or a subtask's program),
// "/v1/planner/desktop" (the desktop runner's next program on the front window) and the developer
// test planner ("/v1/test_planner", and "/v1/planner" that its batch view names), which answers in a
// model provider's reply format.

#include "backend/routes/ModelAsk.h"
#include "backend/routes/ModelReplies.h"
#include "backend/routes/ModelRoutes.h"
#include "backend/store/Store.h"
#include "platform/core/Utf8.h"

namespace kv::backend {
namespace {

using nlohmann::json;

constexpr std::size_t pageBytes = 48 * 1024;
constexpr std::size_t historyBytes = 16 * 1024;
constexpr std::size_t noteBytes = 8 * 1024;

// The user's message as far as a run keeps it (the store refuses a longer one).
std::string keptMessage(std::string_view task) {
    if (task.size() <= Store::maxRunMessageBytes)
        return std::string(task);
    std::string_view head = task.substr(0, Store::maxRunMessageBytes);
    head.remove_suffix(platform::utf8::incompleteTail(head));
    return std::string(head);
}
constexpr std::size_t elementBytes = 4 * 1024;

bool flag(const json& body, std::string_view key) {
    const auto found = body.find(std::string(key));
    return found != body.end() && found->is_boolean() && found->get<bool>();
}

// The user's saved knowledge for the task, when asked for, as the lines the prompts show and the list
// the reply gives back.
struct Knowledge {
    std::string text;
    std::vector<std::string> items;
};

Knowledge knowledgeFor(const ModelRoutesServices& services, const json& body, const std::string& task,
                       bool wanted) {
    Knowledge knowledge;
    if (!wanted || !services.knowledge)
        return knowledge;
    knowledge.items = services.knowledge(textMember(body, "user_id"), task);
    for (const auto& item : knowledge.items)
        knowledge.text += "- " + item + "\n";
    knowledge.text = clipped(knowledge.text, noteBytes);
    return knowledge;
}

// What every planner prompt may show.
PromptValues commonValues(const json& body) {
    return {{"date", textMember(body, "local_date_time").empty() ? textMember(body, "current_date_time")
                                                                 : textMember(body, "local_date_time")},
            {"user_instructions", clipped(textMember(body, "user_system_prompt"), noteBytes)},
            {"url", textMember(body, "url")},
            {"page_title", textMember(body, "page_title")},
            {"page_tree", clipped(textMember(body, "atree"), pageBytes)},
            {"focused_element",
             clipped(textMember(body, "focused_element").empty() ? textMember(body, "focused_element_XML")
                                                                 : textMember(body, "focused_element"),
                     elementBytes)}};
}

std::string sessionIdOr(const json& body, std::string_view key) {
    const std::string given = textMember(body, key);
    return given.empty() ? newSessionId() : given;
}

Reply planner(const ModelRoutesServices& services, const Request& request,
              const platform::CancellationToken& cancellation) {
    auto body = requestBody(request);
    if (!body)
        return std::move(body.error());
    const std::string task =
        textMember(*body, "userInput").empty() ? textMember(*body, "query") : textMember(*body, "userInput");
    const bool highLevel = textMember(*body, "goal") == "orvane1_high_level_plan";
    const Knowledge knowledge =
        knowledgeFor(services, *body, task, flag(*body, "enable_knowledge_retrieval"));
    PromptValues values = commonValues(*body);
    values["task"] = clipped(task, noteBytes);
    values["context"] = clipped(textMember(*body, "context"), noteBytes);
    values["chat"] = clipped(textMember(*body, "chatMessage"), noteBytes);
    values["replan"] = clipped(anyText(*body, "replan_info"), noteBytes);
    values["knowledge"] = knowledge.text;
    auto program = askForProgram(services, highLevel ? "planner-high-level" : "planner", values,
                                 imagesOf(*body, {"image"}), cancellation);
    if (!program)
        return std::move(program.error());
    // Every message starts a session of its own; the previous one is only what came before.
    const std::string sessionId = newSessionId();
    if (services.recordPlan)
        services.recordPlan(PlannedRun{
            sessionId, textMember(*body, "user_id"), keptMessage(task), program->code,
            textMember(*body, "agentType").empty() ? "S0_planner" : textMember(*body, "agentType")});
    json reply = {{"text", plannerText(*program)}, {"session_id", sessionId}};
    if (flag(*body, "enable_knowledge_retrieval"))
        reply["retrieved_knowledge"] = knowledge.items;
    return Reply::json(reply);
}

Reply system2Planner(const ModelRoutesServices& services, const Request& request,
                     const platform::CancellationToken& cancellation) {
    auto body = requestBody(request);
    if (!body)
        return std::move(body.error());
    const std::string goal = textMember(*body, "goal");
    const bool subtask = goal == "orvane1_subtask_plan" || goal == "orvane1p5_subtask_plan";
    const std::string task = textMember(*body, "query");
    const Knowledge knowledge =
        knowledgeFor(services, *body, task, flag(*body, "enable_knowledge_retrieval"));
    PromptValues values = commonValues(*body);
    values["task"] = clipped(task, noteBytes);
    values["history"] = clipped(textMember(*body, "action_history"), historyBytes);
    const std::string page = textMember(*body, "curr_page_content");
    values["page"] = clipped(page.empty() ? textMember(*body, "atree") : page, pageBytes);
    values["knowledge"] = knowledge.text;
    values["return_type"] = textMember(*body, "return_type");
    values["plan_code"] = clipped(textMember(*body, "planner_code"), noteBytes);
    auto program = askForProgram(services, subtask ? "planner-subtask" : "planner-system2", values,
                                 imagesOf(*body, {"images", "image_base64"}), cancellation);
    if (!program)
        return std::move(program.error());
    // A subtask that is done answers without a program: its executor stops there.
    const std::string text =
        subtask && onlyStops(*program)
            ? "<explanation>\n" + program->explanation.value_or("The subtask is done.") + "\n</explanation>"
            : plannerText(*program);
    json reply = {{"text", text}, {"session_id", sessionIdOr(*body, "session_id")}};
    if (flag(*body, "enable_knowledge_retrieval"))
        reply["retrieved_knowledge"] = knowledge.items;
    return Reply::json(reply);
}

// The desktop runner's next program: its body describes the front window (its numbered elements and
// marked screenshot), the task and the steps so far; the reply is in the provider format of the model
// it names, as the runner reads it.
Reply desktopPlanner(const ModelRoutesServices& services, const Request& request,
                     const platform::CancellationToken& cancellation) {
    auto body = requestBody(request);
    if (!body)
        return std::move(body.error());
    const std::string task = textMember(*body, "query");
    json withUser = *body;
    if (textMember(withUser, "user_id").empty())
        withUser["user_id"] = request.header("x-user-id").value_or("");
    const Knowledge knowledge =
        knowledgeFor(services, withUser, task, flag(*body, "enable_knowledge_retrieval"));
    PromptValues values = {
        {"task", clipped(task, noteBytes)},
        {"purpose",
         textMember(*body, "purpose") == "get_hierarchical_plan" ? "one step of a larger plan" : ""},
        {"date", textMember(*body, "local_date_time")},
        {"user_instructions", clipped(textMember(*body, "user_system_prompt"), noteBytes)},
        {"app", textMember(*body, "frontmost_app_name")},
        {"url", textMember(*body, "url")},
        {"history", clipped(textMember(*body, "action_history"), historyBytes)},
        {"page_tree", clipped(textMember(*body, "atree"), pageBytes)},
        {"focused_element", clipped(textMember(*body, "focused_element_description"), elementBytes)},
        {"knowledge", knowledge.text},
        {"return_type", textMember(*body, "return_type")},
        {"plan_code", clipped(textMember(*body, "top_level_plan_code"), noteBytes)}};
    // The marked screenshot carries the numbers the program uses; the plain one only stands in for it.
    std::vector<std::string> images = imagesOf(*body, {"screenshot_full_SoM"});
    if (images.empty())
        images = imagesOf(*body, {"screenshot_full"});
    auto program = askForProgram(services, "planner-desktop", values, std::move(images), cancellation);
    if (!program)
        return std::move(program.error());
    return Reply::json(providerReply(plannerText(*program), textMember(*body, "model")));
}

// The conversation the test planner is sent, one "role: content" line each.
std::string conversationOf(const json& body) {
    std::string text;
    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array())
        return text;
    for (const auto& message : *messages)
        text += textMember(message, "role") + ": " + textMember(message, "content") + "\n";
    return clipped(text, noteBytes);
}

Reply testPlanner(const ModelRoutesServices& services, const Request& request,
                  const platform::CancellationToken& cancellation) {
    auto body = requestBody(request);
    if (!body)
        return std::move(body.error());
    PromptValues values = commonValues(*body);
    values["task"] = clipped(textMember(*body, "user_input"), noteBytes);
    values["context"] = clipped(textMember(*body, "context"), noteBytes);
    values["chat"] = conversationOf(*body);
    values["replan"] = clipped(anyText(*body, "replan_info"), noteBytes);
    values["knowledge"] = "";
    auto program = askForProgram(services, "planner", values, imagesOf(*body, {"image"}), cancellation);
    if (!program)
        return std::move(program.error());
    auto reply = providerReply(plannerText(*program), textMember(*body, "model"));
    reply["sessionid"] = newSessionId();
    return Reply::json(reply);
}

} // namespace

void addPlannerRoutes(RouteTable& table, const ModelRoutesServices& services, std::string_view prefix) {
    const std::string base(prefix);
    table.add("POST", base + "/v2/planner", bound(services, planner));
    table.add("POST", base + "/v2/planner/system2", bound(services, system2Planner));
    table.add("POST", base + "/v1/planner/desktop", bound(services, desktopPlanner));
    table.add("POST", base + "/v1/test_planner", bound(services, testPlanner));
    table.add("POST", base + "/v1/planner", bound(services, testPlanner));
}

} // namespace kv::backend
