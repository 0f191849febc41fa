#include "agent/Perception/Grounding/PressableCandidates.h"

#include "agent/Perception/Grounding/WordInText.h"
#include "llm/Log.h"

#include <algorithm>

namespace kv::agent {

bool worthAskingThePage(const std::vector<Candidate>& tied) {
    return tied.size() > 1 && std::none_of(tied.begin(), tied.end(), [](const Candidate& c) {
               return c.actionability == Actionability::control;
           });
}

std::vector<Candidate> preferPressable(std::vector<Candidate> tied,
                                       const std::vector<PointTakesPress>& answers) {
    if (answers.size() != tied.size())
        return tied;
    const bool someYes = std::ranges::count(answers, PointTakesPress::yes) > 0;
    const bool someNo = std::ranges::count(answers, PointTakesPress::no) > 0;
    if (!someYes || !someNo)
        return tied;
    std::vector<Candidate> kept;
    for (std::size_t i = 0; i < tied.size(); ++i)
        if (answers[i] != PointTakesPress::no)
            kept.push_back(std::move(tied[i]));
        else
            llm::printLine("The page says nothing takes a press at " + tied[i].printedForm());
    return kept;
}

Point pressPoint(const Candidate& candidate, std::string_view conceptText) {
    if (auto word = wordFrameInText(candidate.elem, conceptText))
        return word->center();
    return Point{candidate.x, candidate.y};
}

} // namespace kv::agent
