#include "agent/Perception/KeywordSearch.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Observation.h"
#include "agent/Utilities/StringUtilities.h"
#include "llm/LLM.h"
#include "llm/Log.h"

#include <chrono>
#include <unordered_set>

namespace kv::agent {
namespace {

using llm::printLine;

constexpr size_t kMaxNodes = 100000;
constexpr int kMaxDepth = 256;

} // namespace

std::vector<std::vector<UIElement>> elementsByLevel(const UIElement& from, int depth) {
    if (depth < 0)
        return {};
    std::vector<std::vector<UIElement>> levels{{from}};
    std::unordered_set<UIElement> seen{from};
    size_t count = 1;
    while (count < kMaxNodes && int(levels.size()) + depth <= kMaxDepth) {
        std::vector<UIElement> next;
        for (const auto& element : levels.back()) {
            for (const auto& child : element.children()) {
                if (count >= kMaxNodes || !seen.insert(child).second)
                    continue;
                next.push_back(child);
                ++count;
            }
        }
        if (next.empty())
            break;
        levels.push_back(std::move(next));
    }
    return levels;
}

bool elementAttributesContain(const AgentEnvironment& /*environment*/, const UIElement& element,
                              const std::string& text) {
    static const std::vector<std::string> names = {
        "AXRole", "AXRoleDescription", "AXSubrole", "AXDescription", "AXFrame", "AXURL", "AXValue"};
    for (const auto& [name, value] : element.getMultipleAttributes(names)) {
        if (nsContains(unicodeLowercased(renderValueText(value)), text))
            return true;
    }
    return false;
}

std::vector<UIElement> getAllElements(const AgentEnvironment& environment,
                                      const std::vector<std::string>& concepts,
                                      const std::optional<UIElement>& app) {
    auto root = app ? app : openApplicationByAppName(environment, std::nullopt);
    auto windows = root ? root->arrayAttribute("AXWindows") : std::unexpected(platform::AxError::failure);
    if (!windows || !*windows) {
        printLine("Error getting windows");
        return {};
    }
    std::vector<std::string> keywords;
    for (const auto& concept_ : concepts)
        keywords.push_back(unicodeLowercased(concept_));
    std::vector<UIElement> kept;
    for (const auto& window : **windows) {
        const auto started = std::chrono::steady_clock::now();
        auto levels = elementsByLevel(window, 0);
        printLine("Time taken: " +
                  std::to_string(
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()) +
                  " seconds");
        for (const auto& level : levels) {
            for (const auto& element : level) {
                bool all = true;
                for (const auto& keyword : keywords) {
                    if (!elementAttributesContain(element.environment(), element, keyword)) {
                        all = false;
                        break;
                    }
                }
                if (all)
                    kept.push_back(element);
            }
        }
    }
    return kept;
}

const std::string& relationInstruction() {
    static const std::string instruction =
        "You will be given a string that explains the relationship between many UIElements. Your task is to "
        "return "
        "the output in the following format and nothing else: [obj1, obj2, relationship]\nObj1 and obj2 are "
        "UIElements, and relationship should denote obj1's relationship to obj2. Do not provide any "
        "additional "
        "explanation, reasoning, or text beyond the specified format.\nCarefully consider the nature of "
        "UIElements "
        "and their inheritance when determining the relationship.\n\nSample Input: chrome tab to the far "
        "left of "
        "window\nOutput: [tab, window, far-left]\n\nSample Input: first chrome tab, topmost textfield in the "
        "link\n "
        "Output: [tab, tab group, first], [text field, link, top-most]\nNote: The previous sample input "
        "intentionally includes a typo ('textfield' instead of 'text field') to challenge you to handle and "
        "correct "
        "such cases.\n\nString: ";
    return instruction;
}

std::string stateTokenize(const std::string& NLInput, const llm::ModelFactory& models) {
    const std::string prompt = relationInstruction() + NLInput;
    printLine(NLInput);
    const std::unique_ptr<llm::LLM> model =
        models.makeLLM(llm::LanguageModel::Case::llama3_70b, llm::LanguageModelMode::remote);
    auto reply = model->chats({llm::openai::ChatMessage::user(prompt)}, {}, false, false);
    if (!reply) {
        printLine(llm::caseName(reply.error()));
        return "";
    }
    printLine(*reply);
    return *reply;
}

} // namespace kv::agent
