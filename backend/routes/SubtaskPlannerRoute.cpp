// "/v1/subtask_planner": the verifier's question (a body with a "purpose") whether a task, a subtask or
// the fast agent's run did what was asked, answered with an explanation and a conclusion; any other
// body asks for a subtask's program. Both answer in a model provider's reply format, which the client
// reads by the model it named.

#include "backend/routes/ModelAsk.h"
#include "backend/routes/ModelReplies.h"
#include "backend/routes/ModelRoutes.h"

namespace kv::backend {
namespace {

using nlohmann::json;

constexpr std::size_t subtaskPageBytes = 48 * 1024;
constexpr std::size_t subtaskNoteBytes = 8 * 1024;

PromptValues valuesOf(const json& body) {
    return {{"task", clipped(textMember(body, "query"), subtaskNoteBytes)},
            {"purpose", textMember(body, "purpose")},
            {"url", textMember(body, "url")},
            {"page_tree", clipped(textMember(body, "atree"), subtaskPageBytes)},
            {"focused_element", clipped(textMember(body, "focused_element_XML"), subtaskNoteBytes)},
            {"code", clipped(textMember(body, "planner_code"), subtaskNoteBytes)},
            {"return_value", clipped(anyText(body, "return_value"), subtaskNoteBytes)},
            {"return_type", textMember(body, "return_type")},
            {"history", clipped(textMember(body, "action_history"), subtaskNoteBytes)},
            {"chat", clipped(textMember(body, "agent_chat_messages"), subtaskNoteBytes)},
            {"monologue", clipped(textMember(body, "monologue"), subtaskNoteBytes)},
            {"user_instructions", clipped(textMember(body, "user_system_prompt"), subtaskNoteBytes)},
            {"date", textMember(body, "local_date_time")}};
}

Reply subtaskPlanner(const ModelRoutesServices& services, const Request& request,
                     const platform::CancellationToken& cancellation) {
    auto body = requestBody(request);
    if (!body)
        return std::move(body.error());
    const std::string model = textMember(*body, "model");
    if (textMember(*body, "purpose").empty()) {
        auto program = askForProgram(services, "subtask-planner", valuesOf(*body),
                                     imagesOf(*body, {"image_base64"}), cancellation);
        if (!program)
            return std::move(program.error());
        return Reply::json(providerReply(plannerText(*program), model));
    }
    auto answer =
        askWithPrompt(services, "verifier", valuesOf(*body), imagesOf(*body, {"image_base64"}), cancellation);
    if (!answer)
        return std::move(answer.error());
    auto verdict = verdictFromAnswer(*answer);
    if (!verdict)
        return unusableAnswerReply(verdict.error());
    return Reply::json(providerReply(verdictText(*verdict), model));
}

} // namespace

void addSubtaskPlannerRoute(RouteTable& table, const ModelRoutesServices& services, std::string_view prefix) {
    table.add("POST", std::string(prefix) + "/v1/subtask_planner", bound(services, subtaskPlanner));
}

} // namespace kv::backend
