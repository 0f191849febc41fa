#pragma once
// Candidates that tie as static text, told apart by the page that draws them. A web page draws a mail
// row, a tab or a list entry that a script handles as a plain block: the accessibility tree gives it
// no role and no action, so its words rank no higher than the same words quoted in a sentence above
// it. The page itself knows which of the two takes a press (a link or button around it, a role, a
// click handler attribute, a tab stop, or the hand pointer it shows there), and is asked only then.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/Candidate.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::agent {

// What a page says of the element it draws at a point of the screen: unknown where no page of this
// program is drawn there or the page did not answer.
enum class PointTakesPress : unsigned char { unknown, no, yes };

// Answers, one per candidate and in their order, for candidates that tie.
using PressProbe = std::function<std::vector<PointTakesPress>(const std::vector<Candidate>&)>;

// Whether a tie is one to ask the page about: two or more candidates left, none of them a control
// (a control already outranks text, and two controls are told apart by their place).
bool worthAskingThePage(const std::vector<Candidate>& tied);

// The candidates the page says take a press, with those it could not answer for, when it says so
// of at least one and denies it of another; otherwise, or when the answers do not match the
// candidates one for one, all of them, unchanged.
std::vector<Candidate> preferPressable(std::vector<Candidate> tied,
                                       const std::vector<PointTakesPress>& answers);

// Where a press on the candidate would land: the words of the concept inside its text when it holds
// them among others (a link word in a sentence), else the middle of its frame.
Point pressPoint(const Candidate& candidate, std::string_view conceptText);

// Where a word that stands more than once in its text is pointed at: the first place the page says
// takes a press (a word used once plain, then as a link), else the first place. Absent when the
// element is no static text holding the words among others (WordInText.h).
std::optional<Rect> wordFrameToPress(const AgentEnvironment& environment, const UIElement& text,
                                     std::string_view conceptText);

} // namespace kv::agent
