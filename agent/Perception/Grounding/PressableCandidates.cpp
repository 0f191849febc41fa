/*
 * Turns matches for a concept into places to press, with the page itself as judge where the words
 * alone cannot decide. preferPressable narrows tied candidates by the page's answers, and
 * wordFrameToPress does the same for words that recur inside one text; when the answers settle
 * nothing, the first falls back to the whole tie and the second to the first place.
 * pageControlCandidates works from the controls a page reports, scoring their labels and split
 * class names against the concept. Nothing is kept between calls.
 */
#include "agent/Perception/Grounding/PressableCandidates.h"

#include "agent/Perception/Grounding/CandidateRank.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/PageControls.h"
#include "agent/Perception/Grounding/WordInText.h"
#include "llm/Log.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kv::agent {

bool worthAskingThePage(const std::vector<Candidate>& tied) {
    return tied.size() > 1 && std::none_of(tied.begin(), tied.end(), [](const Candidate& c) {
               return c.actionability == Actionability::control;
           });
}

std::vector<Candidate> preferPressable(std::vector<Candidate> tied,
                                       const std::vector<PointTakesPress>& answers) {
    // Answers belong to candidates by index alone, so lists of different lengths cannot be paired.
    if (answers.size() != tied.size())
        return tied;
    const bool someYes = std::ranges::count(answers, PointTakesPress::yes) > 0;
    const bool someNo = std::ranges::count(answers, PointTakesPress::no) > 0;
    // Needing a yes as well as a no keeps the result from being empty: two answers of no would
    // otherwise drop both candidates. With yes, unknown, no, the first two stay.
    if (!someYes || !someNo)
        return tied;
    std::vector<Candidate> kept;
    // A candidate is moved from only when it is kept, so the printed line still reads an intact
    // one.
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

std::optional<Rect> wordFrameToPress(const AgentEnvironment& environment, const UIElement& text,
                                     std::string_view conceptText) {
    auto frames = wordFramesInText(text, conceptText);
    if (frames.empty())
        return std::nullopt;
    // The page is asked only when there is a choice to make and the environment supplies
    // pressAtPoints.
    if (frames.size() == 1 || !environment.pressAtPoints)
        return frames.front();
    std::vector<Point> points;
    for (const auto& frame : frames)
        points.push_back(frame.center());
    const auto answers = environment.pressAtPoints(points);
    // Both lengths bound the loop, so an answer list shorter or longer than the frames is
    // harmless. An unknown is passed over just as a no is.
    for (std::size_t i = 0; i < answers.size() && i < frames.size(); ++i)
        if (answers[i] == PointTakesPress::yes) {
            llm::printLine("The words " + std::string(conceptText) + " stand " +
                           std::to_string(frames.size()) +
                           " times in their text; the page takes a press at place " + std::to_string(i + 1));
            return frames[i];
        }
    return frames.front();
}

// The controls a page reads (PageControls.h).

namespace {

constexpr double kPageControlThreshold = 0.8;

bool isAsciiAlphanumeric(char c) {
    // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// Splits at ASCII bytes that are neither letter nor digit and at a step from lower to upper case:
// "navItem-active" becomes "nav item active". A run of capitals or a digit before a capital makes
// no step, so "HTMLBox" becomes "htmlbox".
std::string classWords(std::string_view classNames) {
    std::string words;
    bool inWord = false;
    char previous = 0;
    for (const char c : classNames) {
        // Bytes of other scripts are kept as they are, inside the word they stand in.
        const bool wordByte = isAsciiAlphanumeric(c) || static_cast<unsigned char>(c) >= 0x80;
        const bool camelStep = inWord && std::islower(static_cast<unsigned char>(previous)) &&
                               std::isupper(static_cast<unsigned char>(c));
        // Both cases end the word, but a separator is dropped while the capital of a camel step
        // goes on to start the next word.
        if (!wordByte || camelStep) {
            inWord = false;
            if (!wordByte) {
                previous = c;
                continue;
            }
        }
        // The space waits until another word starts, so "a--b" gets one space and separators at
        // either end leave none.
        if (!inWord && !words.empty())
            words += ' ';
        inWord = true;
        words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        previous = c;
    }
    return words;
}

// Labels come first, then the class words, with empty parts skipped: labels "Save" and "" with
// class "btnPrimary" give "Save btn primary".
std::string pageControlDescription(const PageControl& control) {
    std::string description;
    auto add = [&](std::string_view text) {
        if (text.empty())
            return;
        if (!description.empty())
            description += ' ';
        description += text;
    };
    for (const auto& label : control.labels)
        add(label);
    add(classWords(control.classNames));
    return description;
}

std::vector<Candidate> pageControlCandidates(const std::vector<PageControl>& controls,
                                             std::string_view conceptText, const UIElement& page,
                                             Point pointer) {
    std::vector<Candidate> candidates;
    for (const auto& control : controls) {
        const std::string description = pageControlDescription(control);
        const double score = matchScore(description, conceptText, false);
        // Written as a negation so that a NaN score is dropped too; a score of exactly 0.8 is not
        // enough.
        if (!(score > kPageControlThreshold))
            continue;
        // A handle of its own, so that the frame set on it is this control's alone.
        UIElement standIn(page.backendPtr(), page.environmentPtr(), page.node());
        standIn.setNewFrame(control.frame);
        Candidate c{standIn, score, description};
        c.frame = control.frame;
        c.x = control.frame.midX();
        c.y = control.frame.midY();
        c.distance = std::hypot(pointer.x - c.x, pointer.y - c.y);
        c.showing = true;
        // A tie that holds one of these candidates is therefore never put to the page by
        // worthAskingThePage.
        c.actionability = Actionability::control;
        c.nameMatch = NameMatch::ownWords;
        // One equal label is enough for an exact match. Class names count towards the score but
        // cannot raise the match to exact.
        for (const auto& label : control.labels)
            if (sameLabel(label, conceptText))
                c.nameMatch = NameMatch::exact;
        candidates.push_back(std::move(c));
    }
    return candidates;
}

} // namespace kv::agent
