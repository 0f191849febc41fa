// Pointer moves of the foreground primitive set: the move dispatcher (grounding model, element,
// box id, concept), the fast and stable concept moves, scroll preparation, the keyword move, and
// the two screenshot primitives.

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"

#include "agent/ActionSpace/Foreground/PrimitiveSupport.h"
#include "agent/ActionSpace/Primitives/ArgumentReader.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/ActionSpace/Primitives/SystemPrimitives.h"
#include "agent/Control/ElementMotion.h"
#include "agent/Control/Mouse.h"
#include "agent/Control/SubmenuOpening.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/Coordinates.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/ElementProposal.h"
#include "agent/Perception/Grounding/GroundingRelations.h"
#include "agent/Perception/Grounding/ROIDetection.h"
#include "agent/Perception/Screenshot.h"
#include "agent/Server/KevoltaServer.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "agent/Utilities/CustomLogger.h"
#include "llm/Log.h"
#include "platform/core/WorkQueue.h"

#include <random>
#include <set>

namespace kv::agent {

namespace {

using namespace std::chrono_literals;

// Named in the request only when no groundingChat hook is installed; a hook receives the messages
// alone and picks its own way to answer.
constexpr const char* kGroundingModel = "parasail-ui-tars-1p5-7b";
// The longest a Move waits for the submenu of the item it rests on: toolkits open one after a quarter
// second or so.
constexpr auto kSubmenuDelayLimit = 1000ms;

// Going through a set drops word order and repeats, so later comparisons ask only whether a word
// is present.
std::set<std::string> wordSet(const std::string& text) {
    auto words = BoWPairedJaccard::tokenize(text);
    return {words.begin(), words.end()};
}

// Every word of the key occurs in the text (a key without words matches nothing).
bool allWordsIn(const std::string& key, const std::string& text) {
    // Matches whole tokens, not substrings, in whatever order they stand: the key "open file"
    // matches the description "file open dialog", while "open files" does not.
    const auto keyWords = wordSet(key);
    if (keyWords.empty())
        return false;
    const auto textWords = wordSet(text);
    for (const auto& w : keyWords)
        if (!textWords.contains(w))
            return false;
    return true;
}

// Reads the concept from the unnamed argument and turns to "to" only when that one yields no text.
// Empty text comes back as nullopt, so callers that test the optional never search for an empty
// concept.
std::optional<std::string> conceptArgument(ArgumentReader& args) {
    auto text = args.text("");
    if (!text)
        text = args.text("to");
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// Shared by moveFast and moveStable, so both answer a call without a concept with the same
// failure. The message repeats the arguments given, which lets the caller see which key it used
// instead.
std::shared_ptr<OutcomeV2> missingConcept(const Dictionary& arguments) {
    const std::string message =
        "Missing required input concept. Arguments given are " + argumentsText(arguments) + ".";
    consoleLine(message);
    return OutcomeV2::make(OutcomeType::failure, {message});
}

// The last search for what was sought failed on a read without an answer: whether it is there is unknown.
std::string unreadConcept(const std::string& sought, platform::AxError error) {
    // Kept apart from the "not found" messages, because an unanswered read must not be reported as
    // proof that the element is absent.
    return "Could not search for the " + sought + ": a read of the window got no answer, " +
           platform::toString(error) + ".";
}

} // namespace

// MARK: Dispatcher

std::optional<Value> ForegroundPrimitiveActions::moveToRest(const Dictionary& arguments) {
    // Runs the move first and adds the submenu wait only after a success. A missing value, a value
    // that is not a record, a null record and a failed or canceled move all go back as they came.
    auto moved = moveWithVision(arguments);
    const OutcomePtr* record = moved ? moved->get<OutcomePtr>() : nullptr;
    if (!record || !*record || (*record)->result() != OutcomeType::success)
        return moved;
    // The element is copied out under the lock and the lock is released before the wait, which can
    // last a full second and would otherwise hold up every other user of mutex_.
    std::optional<UIElement> item;
    {
        std::lock_guard lock(mutex_);
        item = movedTo_;
    }
    if (!item)
        return moved;
    // A submenu that does not open in time is only logged. The move itself has succeeded, so its
    // record is returned unchanged.
    if (waitForSubmenu(*item, kSubmenuDelayLimit, actingEnvironment().runToken()) == SubmenuShown::notOpened)
        consoleLine("The submenu of " + Kevolax::inlineElementDescription(*item) + " did not open within " +
                    std::to_string(kSubmenuDelayLimit.count()) + " ms of the pointer resting on it.");
    return moved;
}

// Picks one way to move, in a fixed order: withVision, then an element, then an id, then the
// concept move that perceptionMode_ selects. The vision branch returns by itself; the others hand
// their record to the shared tail, which does the waits and sets the final result.
std::optional<Value> ForegroundPrimitiveActions::moveWithVision(const Dictionary& arguments) {
    auto record = OutcomeV2::make();
    llm::systemLog("Primitive action: move " + maskedArgumentsText(arguments, {}));
    ArgumentReader args(arguments, environment().resolveElement);
    // The text for the grounding model comes from "at", or from the unnamed argument when "at" is
    // missing. With neither, the query goes out with an empty target.
    auto target = args.text("at");
    if (!target)
        target = args.text("");
    const std::string targetText = target.value_or("");

    // Asks a vision model for one point on a screenshot and moves there without looking up an
    // element. The image and the monitor must belong together, since the monitor's origin turns
    // the model's image coordinates into screen coordinates.
    if (args.boolean("withVision").value_or(false)) {
        auto [image, monitor] = Screenshot::screenshotFullCurrentWindow(actingEnvironment(), false);
        if (!image || !monitor) {
            // Without a window screenshot, the full screen is taken and the monitor is found
            // through the pointer's position.
            const Point pointer = cgGetMouseLocation(actingEnvironment());
            image = Screenshot::screenshotFull(actingEnvironment(), false);
            // The first attempt may have yielded a monitor without an image. Clearing it keeps
            // that one from being paired with the new picture when no work area contains the
            // pointer.
            monitor.reset();
            if (auto screen = actingEnvironment().screen)
                for (const auto& m : screen->monitors())
                    if (m.workArea.contains(pointer)) {
                        monitor = m;
                        break;
                    }
            if (!monitor || !image || image->isEmpty())
                return Value(record);
        }
        auto base64 = Screenshot::convertToBase64(*image, std::nullopt, 0.1);
        if (!base64 || base64->empty())
            return Value(record);
        // The bytes are JPEG, and the address says so.
        std::vector<kv::llm::openai::ContentPart> parts{
            kv::llm::openai::ContentPart::makeImage("data:image/jpeg;base64," + *base64),
            kv::llm::openai::ContentPart::makeText(
                "Query: Click at " + targetText +
                "\nOutput only the coordinate of one point in your response.\n")};
        std::vector<kv::llm::openai::ChatMessage> messages{
            kv::llm::openai::ChatMessage::user(std::move(parts))};
        // An installed hook replaces the server call entirely; otherwise a server object is built
        // for this one request from the current model configuration and user.
        auto reply =
            hooks_.groundingChat
                ? hooks_.groundingChat(messages)
                : KevoltaServer(ServerContext{hooks_.models.configuration(), hooks_.signedInUser, {}})
                      .chatCompletion(llmGoal::testing, messages, "", kGroundingModel);
        const double scale = 1.0; // one pixel per point on X
        const Rect bounds = monitor->bounds;
        if (!reply) {
            actionSpaceLogger().critical("Chat request failed: " +
                                         kv::llm::message(reply.error(), hooks_.models.configuration()));
            return Value(record);
        }
        consoleLine("Response content: " + *reply);
        auto values = parseCoordinates(*reply);
        // Needs two values, both above zero. Values past the second are ignored, and a zero or
        // negative coordinate counts as a reply that could not be parsed.
        if (!values || values->size() < 2 || (*values)[0] <= 0 || (*values)[1] <= 0) {
            record->addMessage("Failed to parse coordinates from response: " + *reply);
            return Value(record);
        }
        // The reply counts from the image's corner, so the monitor's origin is added: on a monitor
        // starting at x 1920, y 0, the reply 300, 200 becomes the point 2220, 200.
        const Point point{bounds.minX() + double((*values)[0]) / scale,
                          bounds.minY() + double((*values)[1]) / scale};
        // Cancellation is the one outcome passed on as such; whatever else the pointer move
        // reports is recorded as success.
        const OutcomeType moved = slowlyMoveMouseTo(actingEnvironment(), point);
        record->setResult(moved == OutcomeType::canceled ? OutcomeType::canceled : OutcomeType::success);
        return Value(record);
    }

    {
        // Forgets the element of an earlier call before a new move starts. Otherwise moveToRest
        // could wait for the submenu of an item the pointer has since left.
        std::lock_guard lock(mutex_);
        movedTo_.reset();
    }
    std::shared_ptr<OutcomeV2> chosen;
    auto element = args.element("element");
    if (!element)
        element = args.element("elem");
    if (element) {
        // The element is remembered only once the pointer has reached it, because moveToRest takes
        // movedTo_ to be the item the pointer rests on.
        chosen = moveToElem(*element);
        if (chosen->result() == OutcomeType::success) {
            std::lock_guard lock(mutex_);
            movedTo_ = element;
        }
    } else if (args.integer("id"))
        chosen = moveId(arguments);
    else if (perceptionMode_ == PerceptionMode::stable)
        chosen = moveStable(arguments);
    else
        chosen = moveFast(arguments);
    // Takes over the result and messages of the chosen move. A failed or canceled move returns
    // right after, so the waits below run only with the pointer in place.
    record->copy(*chosen);
    if (record->result() != OutcomeType::success)
        return Value(record);
    actingClock().sleep(60ms, actingEnvironment().runToken());
    waitForLoadCompleteIfRequested(arguments);
    // A missing, zero or negative waitTime means no extra wait.
    if (auto waitTime = args.integer("waitTime"); waitTime && *waitTime > 0) {
        // The limit is checked after the pointer has moved, so a waitTime that is too long fails
        // the call but leaves the pointer at its new place.
        if (*waitTime > kMaxWaitSeconds) {
            record->addMessage("Invalid wait time: at most " + std::to_string(kMaxWaitSeconds) + " seconds.");
            record->setResult(OutcomeType::failure);
            return Value(record);
        }
        record->addMessage("Sleeping for " + std::to_string(*waitTime));
        // A sleep cut short turns the call into a cancellation, even though the move was done.
        if (!sleepSeconds(*waitTime)) {
            record->setResult(OutcomeType::canceled);
            return Value(record);
        }
    }
    record->addMessage("Move to element succeeded.");
    record->setResult(OutcomeType::success);
    return Value(record);
}

// MARK: Box id

std::shared_ptr<OutcomeV2> ForegroundPrimitiveActions::moveId(const Dictionary& arguments) {
    // Turns a number into an element by the numbering of the current agent type, then leaves the
    // move to moveToElem. Each way of failing to find the element returns with a message and
    // without touching the pointer.
    llm::systemLog("Primitive action: moveId " + argumentsText(arguments));
    auto record = OutcomeV2::make();
    const Value* idValue = arguments.find("id");
    // The pointer is null both for an absent id and for one of another type, so the two cases
    // share one message.
    const int64_t* id = idValue ? idValue->get<int64_t>() : nullptr;
    if (!id) {
        consoleLine("Missing or wrong id argument");
        record->addMessage("Missing or wrong id argument");
        return record;
    }
    std::optional<UIElement> element;
    if (generalAgentType_ == AgentType::Orvane) {
        if (!hooks_.groundingElements) {
            record->addMessage("uiElementId {" + std::to_string(*id) +
                               "} is invalid: no grounding table is installed to number the elements.");
            return record;
        }
        const auto elements = hooks_.groundingElements();
        // The id is a zero-based position in the table: with 3 elements, 0 to 2 are valid. The
        // negative check has to come before the cast to size_t, which would turn -1 into a huge
        // index.
        if (*id < 0 || *id >= int64_t(elements.size())) {
            record->addMessage(
                "uiElementId {" + std::to_string(*id) +
                "} is invalid. Number of available elements: " + std::to_string(elements.size()) + ".");
            return record;
        }
        element = elements[std::size_t(*id)];
    } else if (generalAgentType_ == AgentType::Orvane0) {
        // Here ids are keys of a map and not positions, so gaps are allowed. A box may also exist
        // without an element, and then there is nothing to move to.
        const auto boxes = idToBoundingBox();
        auto it = boxes.find(*id);
        if (it == boxes.end() || !it->second.element) {
            record->addMessage("Could not find box id " + std::to_string(*id) +
                               ", or box does not have an element");
            return record;
        }
        element = it->second.element;
    } else {
        record->addMessage("Could not get a UIElement for id " + std::to_string(*id));
        return record;
    }
    record->copy(*moveToElem(*element));
    return record;
}

// MARK: Fast concept move

std::shared_ptr<OutcomeV2> ForegroundPrimitiveActions::moveFast(const Dictionary& arguments) {
    // Searches for elements that match the concept and tries them in the order found until one
    // move succeeds or is canceled. The search runs up to five times with growing pauses, so a
    // window that is still loading gets time to show the element.
    llm::systemLog("Primitive action: moveFast " + argumentsText(arguments));
    auto record = OutcomeV2::make();
    ArgumentReader args(arguments, environment().resolveElement);
    const auto conceptText = conceptArgument(args);
    if (!conceptText)
        return missingConcept(arguments);
    // The first fallback covers a missing prior and the second a text that names no known prior;
    // both end in none.
    const ConceptLocationPrior prior = conceptLocationPriorFromString(args.text("prior").value_or("none"))
                                           .value_or(ConceptLocationPrior::none);
    const bool describeChildren = args.boolean("describeChildren").value_or(false);
    const bool matchEntireString = args.boolean("matchEntireString").value_or(false);
    const bool withOCR = args.boolean("withOCR").value_or(false);
    const bool findFirst = args.boolean("findFirst").value_or(false);
    const bool includeInvisible = args.boolean("includeInvisible").value_or(false);
    // An unknown position name leaves this empty, and the move below then uses the center, the
    // same as when no position is given.
    const auto position = elementPositionFromString(args.text("position").value_or("center"));
    consoleLine("position: " + (position ? std::string(toString(*position)) : std::string("nil")));
    const CandidateSelectionStrategy strategy =
        candidateSelectionStrategyFromString(
            args.text("candidateSelectionStrategy").value_or("kShortestDescription"))
            .value_or(CandidateSelectionStrategy::kShortestDescription);
    const SpatialRelationMap relations = spatialRelationsByType(args.text("spatialRelation").value_or(""));
    const std::string anchorConcept = args.text("anchorConcept").value_or("");

    std::optional<UIElement> anchor;
    std::optional<platform::AxError> unanswered;
    // An anchor is looked up only when both a relation and an anchor concept are given. Either one
    // alone sets no anchor.
    if (!relations.empty() && !anchorConcept.empty()) {
        auto found = getElementForConceptRetry(
            actingEnvironment(), anchorConcept, {}, std::nullopt,
            {.includeInvisible = includeInvisible, .unansweredRead = &unanswered}, 5, 100'000'000);
        if (!found || found->empty()) {
            // Separates an anchor that was looked for and not found from a search that ended on an
            // unanswered read, so the caller does not take the second for the first.
            const std::string message =
                unanswered ? unreadConcept("anchor element with description " + anchorConcept, *unanswered)
                           : "Could not find anchor element with description: " + anchorConcept + ".";
            consoleLine(message);
            record->addMessage(message);
            return record;
        }
        anchor = found->front();
        consoleLine("anchorElem: " + anchor->overallDescription());
        // Including invisible elements can yield an anchor of zero height. The pointer is moved to
        // it before the main search; the outcome is not checked, and the search goes on either
        // way.
        if (includeInvisible)
            if (auto frame = anchor->frame(); frame && frame->height() == 0)
                moveToElem(*anchor);
    }

    auto wait = 100ms;
    for (int i = 1; i <= 5; ++i) {
        if (i > 1) {
            // Doubled before each sleep, so the pauses before attempts two to five are 200, 400,
            // 800 and 1600 ms, 3 seconds in all. The first attempt starts without a pause.
            wait *= 2;
            if (cancelled() || !actingClock().sleep(wait, actingEnvironment().runToken())) {
                consoleLine("Sleep failed.");
                return record->setResult(OutcomeType::failure), record;
            }
        }
        consoleLine("moveFast iteration " + std::to_string(i));
        std::optional<HitAt> pointerHit;
        // The fifth and last attempt includes invisible elements even when the caller did not ask
        // for them, so visible matches get four chances first.
        auto found = getElementsForConcept(actingEnvironment(), *conceptText, relations, anchor,
                                           {.prior = prior,
                                            .describeChildren = describeChildren,
                                            .matchEntireString = matchEntireString,
                                            .includeInvisible = i == 5 ? true : includeInvisible,
                                            .withOCR = withOCR,
                                            .findFirst = findFirst,
                                            .candidateSelectionStrategy = strategy,
                                            .pointerHit = &pointerHit,
                                            .unansweredRead = &unanswered});
        if (!found) {
            consoleLine("Concept " + *conceptText + " not found.");
            continue;
        }
        for (const UIElement& element : *found) {
            // Named by its handle, which the search's line of candidates gives with the description:
            // describing it again would read it live before every move.
            consoleLine("chosen elem: " + element.node().debugText());
            // The search's hit test at the pointer serves the first move only: a move that failed
            // may have scrolled.
            auto moved = moveToElem(element, {.position = position.value_or(ElementPosition::center),
                                              .pointerHit = std::exchange(pointerHit, std::nullopt)});
            // Each try overwrites the record, so it carries the latest candidate's result and
            // messages. A plain failure goes on to the next candidate.
            record->copy(*moved);
            if (moved->result() == OutcomeType::success) {
                std::lock_guard lock(mutex_);
                movedTo_ = element;
            }
            // Cancellation ends the method at once, as success does; trying further candidates
            // would keep moving the pointer after the run was stopped.
            if (moved->result() == OutcomeType::success || moved->result() == OutcomeType::canceled)
                return record;
        }
    }
    // A last search that failed on a read without an answer says nothing of whether the concept is there.
    record->addMessage(unanswered ? unreadConcept("concept " + *conceptText, *unanswered)
                                  : "Concept " + *conceptText + " not found.");
    record->setResult(OutcomeType::failure);
    return record;
}

namespace {

// The background scans of moveStable, joined when the process ends.
platform::WorkQueue& backgroundScans() {
    // Created at the first scan and shared by all action sets in the process. With two threads at
    // most, a third scan has to wait for one of the others to finish.
    static platform::WorkQueue queue(
        {.kind = platform::WorkQueue::Kind::pooled, .maxThreads = 2, .name = "kv-box-scan"});
    return queue;
}

} // namespace

void ForegroundPrimitiveActions::scanInBackground(
    std::function<void(const platform::CancellationToken&)> scan) {
    // The job keeps the set alive until it returns. A set that nothing shares cannot be kept, so
    // its scan runs here instead.
    auto self = std::static_pointer_cast<ForegroundPrimitiveActions>(weak_from_this().lock());
    if (!self) {
        scan(actingEnvironment().runToken());
        return;
    }
    // The scan given by moveStable captures a bare this. Holding self in the job is what keeps
    // that pointer valid if the last outside owner lets go while the scan runs.
    backgroundScans().post(
        [self, scan = std::move(scan)](const platform::CancellationToken& token) { scan(token); },
        actingEnvironment().runToken());
}

// MARK: Stable concept move

std::shared_ptr<OutcomeV2> ForegroundPrimitiveActions::moveStable(const Dictionary& arguments) {
    // Looks for the concept with box detection in place of the element search, filters the boxes
    // by anchor and by hit test, and moves to the first that is left. From the second attempt on,
    // a background scan may supply a box to scroll towards before detection runs again.
    llm::systemLog("Primitive action: moveStable " + argumentsText(arguments));
    auto record = OutcomeV2::make();
    ArgumentReader args(arguments, environment().resolveElement);
    const auto conceptText = conceptArgument(args);
    if (!conceptText)
        return missingConcept(arguments);
    // One detector serves all attempts and both searches, the concept's and the anchor's.
    ROIDetection detector(ElementProposal(actingEnvironment()), BoWPairedJaccard::similarity);
    const auto position = elementPositionFromString(args.text("position").value_or("anywhere"));
    consoleLine("position: " + (position ? std::string(toString(*position)) : std::string("nil")));
    const auto relations = parseSpatialRelations(args.text("spatialRelation"));
    const std::string anchorConcept = args.text("anchorConcept").value_or("");
    const double threshold = args.number("threshold").value_or(0.75);

    uint64_t generation;
    {
        // The box is cleared and the generation raised under one lock. A late scan of an earlier
        // call therefore either wrote before this and is wiped here, or comes after and is turned
        // away by its old generation number.
        std::lock_guard lock(mutex_);
        foundBoxToScroll_.reset();
        generation = ++moveStableGeneration_;
    }
    auto rememberBox = [this, generation,
                        conceptText = *conceptText](const platform::CancellationToken& token) {
        if (token.isCancelled())
            return;
        // The boxes are read without holding the lock, which is taken only to store the result.
        // Window boxes come before dock boxes, and the first description holding every word of the
        // concept wins.
        ElementProposal proposal(actingEnvironment());
        auto boxes = proposal.focusedWindowBoxes();
        for (auto& b : proposal.dockBoundingBoxes())
            boxes.push_back(std::move(b));
        for (const auto& box : boxes)
            if (allWordsIn(conceptText, box.description)) {
                // Checked again because reading and comparing the boxes takes time, during which
                // the run may have been stopped.
                if (token.isCancelled())
                    return;
                std::lock_guard lock(mutex_);
                // A scan of an earlier call does not write into a later one.
                if (generation == moveStableGeneration_)
                    foundBoxToScroll_ = box;
                return;
            }
    };

    std::mt19937 random(std::random_device{}());
    auto wait = 100ms;
    for (int i = 1; i <= 5; ++i) {
        consoleLine("moveStable iteration " + std::to_string(i));
        // The first attempt starts at once; later ones sleep for the current wait, which grows
        // only after a detection that missed the concept.
        if (i > 1 && (cancelled() || !actingClock().sleep(wait, actingEnvironment().runToken())))
            return record->setResult(OutcomeType::failure), record;
        // The scan runs beside the search from the second iteration on; it holds the set while it
        // runs and stops with the run.
        if (i == 2)
            scanInBackground(std::move(rememberBox));
        // Scrolling comes before detection, so that detection sees the window as scrolled. The box
        // stays stored, so each later attempt adjusts to it again.
        if (auto box = foundBoxToScroll())
            if (moveMouseForScrolling(*box) == OutcomeType::canceled)
                return record->setResult(OutcomeType::canceled), record;
        auto detection = detector.detectTopBoxes(*conceptText);
        // The score must be above the threshold, not equal to it: with the default, exactly 0.75
        // is a miss.
        if (!detection || !(detection->first.first > threshold)) {
            const std::string message = "Concept " + *conceptText + " not found.";
            consoleLine(message);
            record->addMessage(message);
            // Four misses in a row give sleeps of 200, 400, 800 and 1600 ms. The other retries
            // below leave the wait as it is, so if only the anchor is missing, each pause stays at
            // 100 ms.
            wait *= 2;
            continue;
        }
        std::vector<BoundingBox> candidates = detection->second;
        if (!relations.empty() && !anchorConcept.empty()) {
            auto anchorDetection = detector.detectTopBoxes(anchorConcept);
            if (!anchorDetection || !(anchorDetection->first.first > threshold)) {
                consoleLine("anchor not found, retry.");
                continue;
            }
            // Keeps the candidates that stand in the requested relation to the anchor's boxes.
            // None may be left, which the check below turns into a retry.
            candidates = BoundingBox::solveRelationships(candidates, anchorDetection->second, relations);
        } else {
            consoleLine("no anchor found or no relationship.");
        }
        if (candidates.empty()) {
            actionSpaceLogger().debug("no box found after solving relations, retry");
            continue;
        }
        // With several candidates, a hit test at each center weeds out those covered by something
        // else. A single candidate skips this step.
        if (candidates.size() > 1) {
            std::vector<BoundingBox> kept;
            for (const auto& box : candidates) {
                const Point c = box.frame.center();
                auto hit =
                    SystemWideElement::of(actingEnvironment()).elementAtPosition(float(c.x), float(c.y));
                // A box stays when the hit test gives no element, or when the element there has
                // exactly the box's frame. An element with another frame, or with none to read,
                // rules the box out.
                if (!hit || !*hit || (*hit)->frame() == std::optional<Rect>(box.frame))
                    kept.push_back(box);
            }
            candidates = std::move(kept);
            if (candidates.empty())
                continue;
        }
        const BoundingBox& box = candidates.front();
        // A named position is used as it is, without a hit test. Both "anywhere" and an unknown
        // name go on to the search for an uncovered point.
        if (position && *position != ElementPosition::anywhere) {
            if (slowlyMoveMouseTo(actingEnvironment(), getCoordinate(*position, box.frame)) ==
                OutcomeType::canceled)
                return record->setResult(OutcomeType::canceled), record;
            record->addMessage("Move to element succeeded.");
            return record->setResult(OutcomeType::success), record;
        }
        // Tries the center first and then random points inside the box, ten tests in all. If none
        // passes, the next attempt starts over with a new detection.
        Point point = box.frame.center();
        for (int test = 0; test < 10; ++test) {
            auto hit =
                SystemWideElement::of(actingEnvironment()).elementAtPosition(float(point.x), float(point.y));
            std::optional<Rect> frame = (hit && *hit) ? (*hit)->frame() : std::nullopt;
            // The box may reach past the hit element by less than 30 on each side. A box from x
            // 100 to 200 passes for an element from 125 to 190, since 100 > 95 and 200 < 220; an
            // element starting at 135 fails, since 100 is not above 105.
            if (frame && box.frame.minX() > frame->minX() - 30 && box.frame.maxX() < frame->maxX() + 30 &&
                box.frame.minY() > frame->minY() - 30 && box.frame.maxY() < frame->maxY() + 30) {
                if (slowlyMoveMouseTo(actingEnvironment(), point) == OutcomeType::canceled)
                    return record->setResult(OutcomeType::canceled), record;
                record->addMessage("Move to element succeeded.");
                return record->setResult(OutcomeType::success), record;
            }
            consoleLine("partially covered before clicking. randomize another point.");
            std::uniform_real_distribution<double> x(box.frame.minX(), box.frame.maxX());
            std::uniform_real_distribution<double> y(box.frame.minY(), box.frame.maxY());
            point = {x(random), y(random)};
        }
    }
    record->setResult(OutcomeType::failure);
    return record;
}

// MARK: Scroll preparation and keyword move

OutcomeType ForegroundPrimitiveActions::moveMouseForScrolling(const BoundingBox& box) {
    // Puts the pointer level with the middle of the frontmost window and in the box's column, then
    // scrolls by the distance between the two. Success means the scrolling was sent; whether the
    // box came into view is not checked.
    if (cancelled())
        return OutcomeType::canceled;
    if (auto window = Kevolax::getFrontmostAppWindow(actingEnvironment()))
        if (auto frame = window->frame()) {
            // The height comes from the window and not from the box, which may lie outside the
            // visible part. Without a window or a frame, the pointer stays where it is and the
            // scrolling starts from there.
            const Point target{box.frame.midX(), frame->midY()};
            consoleLine("moving mouse to (" + platform::formatDouble(target.x) + ", " +
                        platform::formatDouble(target.y) + ") for scrolling.");
            if (slowlyMoveMouseTo(actingEnvironment(), target) == OutcomeType::canceled)
                return OutcomeType::canceled;
        }
    // The pointer's position is read after the move, since the distance is measured from where it
    // now stands. A positive value means the box lies above it.
    const double dy = cgGetMouseLocation(actingEnvironment()).y - box.frame.midY();
    const long long step = dy > 0 ? 20 : -20;
    // The step has the sign of the distance, so the count is never negative. With the pointer at
    // 500 and the box at 250, dy is 250 and 12 steps of 20 are sent; the remaining 10 is dropped.
    // A box at 750 gives 12 steps of -20.
    const long long n = static_cast<long long>(dy) / step;
    for (long long i = 0; i < n; ++i) {
        // Checked before each step, so a long scroll stops soon after the run is canceled.
        if (cancelled())
            return OutcomeType::canceled;
        if (Mouse::scrollMouseBy(actingEnvironment(), double(step)) == OutcomeType::canceled)
            return OutcomeType::canceled;
    }
    return OutcomeType::success;
}

// Finds the first box whose description holds every word of the key and prepares scrolling to it.
// Unlike the dispatcher, it returns a bare outcome without messages, so a missing key and a key
// without a match look the same to the caller.
std::optional<Value> ForegroundPrimitiveActions::move(const Dictionary& arguments) {
    const Value* keyValue = arguments.find("key");
    const std::string* key = keyValue ? keyValue->string() : nullptr;
    if (!key)
        return Value(OutcomeType::failure);
    ElementProposal proposal(actingEnvironment());
    auto boxes = proposal.focusedWindowBoxes();
    // Dock boxes go after those of the window, so a window match wins when both fit the key.
    for (auto& b : proposal.dockBoundingBoxes())
        boxes.push_back(std::move(b));
    for (const auto& box : boxes)
        if (allWordsIn(*key, box.description))
            return Value(moveMouseForScrolling(box));
    return Value(OutcomeType::failure);
}

// MARK: Screenshots

std::optional<Value> ForegroundPrimitiveActions::saveScreenshot(const Dictionary& arguments) {
    llm::systemLog("Primitive saveScreenshot args: " + argumentsText(arguments));
    ArgumentReader args(arguments, environment().resolveElement);
    // The element, the file name and the directory are all optional here and are passed on as
    // read, present or not.
    return Value(saveImage(actingEnvironment(), args.element("element"), args.text("fileName"),
                           args.text("directory")));
}

std::optional<Value> ForegroundPrimitiveActions::screenshotToClipboard(const Dictionary& arguments) {
    ArgumentReader args(arguments, environment().resolveElement);
    return Value(screenshotToClipboardOf(actingEnvironment(), args.element("element")));
}

} // namespace kv::agent
