/*
 * Carries out a planner's text reply as a script and renders the screen as numbered text and
 * marked images. An observation takes the text first, because the numbers it gives to elements are
 * then drawn on the image and later looked up by the ids in the script. Counters, history and the
 * last outcome carry over between steps, so a new task has to start with reset. Observation
 * callbacks are tested before use, and an unset one counts as nothing found.
 */
#include "agent/Experimental/Env.h"

#include "agent/Core/ReturnValueText.h"
#include "agent/Experimental/AsyncHelper.h"
#include "agent/Experimental/BoundingBoxAnnotation.h"
#include "agent/Experimental/ConceptCode.h"
#include "agent/Experimental/ImageUtilities.h"
#include "agent/Experimental/ScriptValues.h"
#include "llm/Log.h"
#include "platform/core/Base64.h"

#include <chrono>
#include <fstream>
#include <system_error>

namespace kv::agent {
namespace {

constexpr double cropMargin = 20.0;

// Changes only the bytes A to Z, so the result does not depend on the locale and UTF-8 sequences
// in an error text pass through intact.
std::string asciiLowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string joinedBlocks(const std::vector<std::string>& blocks) {
    std::string code;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i)
            code += '\n';
        code += blocks[i];
    }
    return code;
}

// Goes on searching behind the inserted text, because the replacement may contain the searched
// text: an annotated click still begins with the same click, and starting over would match it
// forever. An empty search text matches everywhere, so the text is returned as it is.
std::string replaceEvery(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::map<long long, BoundingBox> boxesByLongId(const std::map<int64_t, BoundingBox>& boxes) {
    return {boxes.begin(), boxes.end()};
}

// The part of the image under rect (root-window points), grown by the margin, in the image's pixels;
// what lies outside the capture stays transparent.
platform::Image cropToWindow(const platform::Image& image, const platform::Rect& screen,
                             platform::Rect window) {
    // Pixels per point, taken from the width and used for both axes: an 800 pixel capture of a 400
    // point screen gives 2. A screen without width would mean a division by zero, so the scale is
    // then 1.
    const double scale = screen.width() > 0 ? image.width() / screen.width() : 1.0;
    const int x = static_cast<int>(std::lround((window.minX() - cropMargin - screen.minX()) * scale));
    const int y = static_cast<int>(std::lround((window.minY() - cropMargin - screen.minY()) * scale));
    const int width = static_cast<int>(std::lround((window.width() + 2 * cropMargin) * scale));
    const int height = static_cast<int>(std::lround((window.height() + 2 * cropMargin) * scale));
    platform::Image crop(std::max(1, width), std::max(1, height), platform::Rgba{0, 0, 0, 0});
    const platform::Image part = image.cropped(x, y, width, height);
    // A window at the screen's corner gives x = -20 at scale 1; the captured part is then pasted
    // at column 20, and the strip before it keeps the transparent fill.
    crop.copyFrom(part, std::max(0, -x), std::max(0, -y));
    return crop;
}

// The boxes moved into the capture's pixels.
std::vector<BoundingBox> boxesInImage(const std::map<int64_t, BoundingBox>& boxes,
                                      const platform::Image& image, const platform::Rect& screen) {
    const double scale = screen.width() > 0 ? image.width() / screen.width() : 1.0;
    std::vector<BoundingBox> placed;
    for (const auto& [id, box] : boxes) {
        BoundingBox moved = box;
        // Subtracts the screen's origin before scaling: with the origin at x = 10 and scale 2, a
        // box at x = 30 lands at pixel 40 and a width of 20 becomes 40.
        moved.frame = platform::Rect{
            {(box.frame.minX() - screen.minX()) * scale, (box.frame.minY() - screen.minY()) * scale},
            {box.frame.width() * scale, box.frame.height() * scale}};
        placed.push_back(std::move(moved));
    }
    return placed;
}

} // namespace

Env::Env(EnvOptions options, EnvServices services)
    : options_(std::move(options)), services_(std::move(services)) {
    // The system clock is not owned here, hence the deleter that does nothing. With the fallback
    // in place, step can call the clock without a check.
    if (!services_.clock)
        services_.clock = std::shared_ptr<platform::Clock>(&platform::systemClock(), [](platform::Clock*) {});
}

platform::CancellationToken Env::runToken() const {
    return services_.cancellation ? services_.cancellation() : platform::CancellationToken();
}

ObservationV2 Env::reset() {
    actionHistory_.clear();
    lastOutcome_.clear();
    primitiveStep_ = 0;
    planningStep_ = 0;
    trajectory_.clear();
    // Runs after the counters are cleared, since a debug image takes its name from planningStep_:
    // the first one of a task is env_step_0.png.
    return observe(options_.debug);
}

ObservationV2 Env::observe(bool debug) {
    ObservationV2 observation;
    observation.textObservation = textObservation(options_.indentA11yTree);
    observation.imageObservation = imageObservation(observation.textObservation.idToBoundingBox, debug);
    return observation;
}

std::vector<SpecialWindow> Env::specialWindows() {
    std::vector<SpecialWindow> windows = services_.observations.specialWindows
                                             ? services_.observations.specialWindows()
                                             : std::vector<SpecialWindow>{};
    for (const auto& window : windows)
        llm::systemLog("Found special window element: " + window.description);
    return windows;
}

// Passes one counter and one box table through the focused window and then the special windows, so
// ids run on across them: after two elements in the first, the next window starts at 2. The
// focused description is shared the same way, so a later window may overwrite it.
TextObservation Env::textObservation(bool indentA11yTree) {
    const ObservationSources& sources = services_.observations;
    TextObservation text;
    text.frontmostAppName = sources.frontmostAppName ? sources.frontmostAppName() : std::nullopt;
    text.browserURL = sources.browserURL ? sources.browserURL() : std::nullopt;
    long long nextId = 0;
    std::map<long long, BoundingBox> boxes;
    std::string focused;
    std::string tree;
    if (auto window = sources.focusedWindow ? sources.focusedWindow() : std::nullopt)
        tree = (*window)(nextId, boxes, focused, indentA11yTree);
    else
        llm::systemLog("Failed to get frontmost app window element.");
    for (const auto& special : specialWindows()) {
        const std::string rendered = special.render(nextId, boxes, focused, indentA11yTree);
        llm::systemLog("Special window:\n" + rendered);
        tree += "\n" + rendered;
    }
    llm::systemLog("--------- mapping ---------");
    for (const auto& [id, box] : boxes)
        llm::systemLog(std::to_string(id) + ": " + box.description);
    llm::systemLog("--------- mapping ---------");
    llm::systemLog("a11yTree:\n" + tree);
    text.a11yTree = std::move(tree);
    text.idToBoundingBox = std::map<int64_t, BoundingBox>(boxes.begin(), boxes.end());
    text.focusedElementDescription = std::move(focused);
    text.actionHistory = actionHistory_;
    return text;
}

ImageObservation Env::imageObservation(const std::map<int64_t, BoundingBox>& idToBoundingBox, bool debug) {
    llm::systemLog("Getting image observation.");
    const ObservationSources& sources = services_.observations;
    ImageObservation images;
    const auto capture = sources.captureScreen ? sources.captureScreen() : std::nullopt;
    if (!capture || capture->image.isEmpty())
        return images;
    images.full = compressedImageData(capture->image, ImageFileType::png, 1.0);
    llm::systemLog("Number of boxes after removing overlap: " + std::to_string(idToBoundingBox.size()));
    std::optional<platform::Image> marked;
    // With no boxes there is nothing to mark, so marked and both images made from it stay unset.
    if (!idToBoundingBox.empty()) {
        const auto start = std::chrono::steady_clock::now();
        marked = annotateWithBoundingBoxes(
            capture->image, boxesInImage(idToBoundingBox, capture->image, capture->screenFrame),
            BoxAnnotation{.showDescription = false, .showId = true, .startId = 0});
        llm::systemLog(
            "Execution time drawing SoM image: " +
            std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) +
            " seconds");
        images.fullWithSetOfMarks = compressedImageData(*marked, ImageFileType::png, 1.0);
    }
    if (const auto window = sources.focusedWindowFrame ? sources.focusedWindowFrame() : std::nullopt) {
        images.frontmostApp = compressedImageData(cropToWindow(capture->image, capture->screenFrame, *window),
                                                  ImageFileType::png, 1.0);
        if (marked)
            images.frontmostAppWithSetOfMarks = compressedImageData(
                cropToWindow(*marked, capture->screenFrame, *window), ImageFileType::png, 1.0);
    } else {
        llm::systemLog("Could not get frontmost app window. Skipping cropping of full screenshot.");
    }
    if (debug) {
        if (images.fullWithSetOfMarks)
            saveDebugImage(*images.fullWithSetOfMarks);
        else
            std::printf("Either image or data must be provided.\n");
    }
    return images;
}

// Returns nothing without a folder or when the stream has failed. The error from
// create_directories is not looked at, as a folder that could not be made shows up as a file that
// does not open. A second save within one planning step replaces the first.
std::optional<std::filesystem::path> Env::saveDebugImage(const std::vector<uint8_t>& png) {
    const auto folder =
        services_.observations.desktopFolder ? services_.observations.desktopFolder() : std::nullopt;
    if (!folder) {
        std::printf("Unable to get desktop directory\n");
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    const auto path = *folder / ("env_step_" + std::to_string(planningStep_) + ".png");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out)
        return std::nullopt;
    std::printf("Image saved successfully to %s\n", path.c_str());
    return path;
}

std::pair<ObservationV2, std::shared_ptr<OutcomeV2>> Env::step(const std::string& response,
                                                               const ObservationV2& observation) {
    auto outcome = OutcomeV2::make(OutcomeType::unknown);
    // Counted first, so the first reply is step 1 in the history and in the debug image names, and
    // a reply without code counts too.
    ++planningStep_;
    const std::optional<std::string> explanation = extractTaggedBlock("explanation", response);
    llm::systemLog("explanation: " + explanation.value_or(""));
    const std::vector<std::string> blocks = extractCodeBlocks(response);
    // A reply without code means the planner is finished. Nothing ran, so the step returns the
    // observation it was given and skips the wait, the history and the replay code.
    if (blocks.empty()) {
        lastOutcome_ = "natural stop";
        outcome->setResult(OutcomeType::success);
        outcome->addMessage("natural stop");
        trajectory_.push_back(
            Transition{observation, "", explanation.value_or(""), "natural stop", observation});
        return {observation, outcome};
    }

    const std::string code = joinedBlocks(blocks);
    const auto boxes = boxesByLongId(observation.textObservation.idToBoundingBox);
    ConceptCode replay = replaceIdWithConcept(code, boxes, actionsWithIdArgs);
    // Recorded before the run, so code that later fails is in the replay list as well.
    codeForReplay_.push_back(replay.conceptCode);
    if (actionHistory_.empty())
        actionHistory_ = "Actions that I have taken in the past:\n";
    const std::string historyReply = replaceEvery(response, code, annotateClicks(code, boxes));

    JSActionRunnerParts parts = services_.runnerParts ? services_.runnerParts(boxes) : JSActionRunnerParts{};
    // The count goes into the runner here and comes back after the run, which makes the limit
    // apply to the whole task and not to a single script.
    parts.step = primitiveStep_;
    parts.maxSteps = options_.maxSteps;
    parts.pageText = services_.focusedWindowText;
    // An empty box table skips the marking, since only the plain screenshot is used here; a failed
    // capture gives an empty string.
    parts.pageImage = [this] {
        const ImageObservation images = imageObservation({}, false);
        return images.full ? platform::base64Encode(*images.full) : std::string();
    };
    JSActionRunner::Result result = [&] {
        // Confined to the lambda so that the runner is destroyed before the wait below. Its count
        // is read back even if the run failed, because calls made before the error still count.
        JSActionRunner runner(std::move(parts));
        auto ran = runner.run(code);
        primitiveStep_ = runner.step();
        return ran;
    }();

    if (!result) {
        // The error arrives as text, so its kind is told by words in it. "Disengaged agent per
        // user request." contains disengage once lowered and counts as a cancel, while "JavaScript
        // execution terminated." matches neither test and is a failure.
        const std::string lowered = asciiLowercase(result.error());
        if (lowered.find("cancel") != std::string::npos || lowered.find("disengage") != std::string::npos) {
            lastOutcome_ = "user cancel";
            outcome->setResult(OutcomeType::canceled);
            outcome->addMessage("user cancel");
        } else if (lowered.find("maximum number of steps") != std::string::npos) {
            lastOutcome_ = "timeout";
            outcome->setResult(OutcomeType::timeout);
            outcome->addMessage("timeout");
        } else {
            lastOutcome_ = "fail";
            outcome->setResult(OutcomeType::failure);
            outcome->addMessage(result.error());
        }
    } else {
        lastOutcome_ = "success";
        std::optional<Value> value = *result ? swiftValue(**result) : std::nullopt;
        if (value)
            llm::systemLog("Subtask code return value: " + stringifyValue(*value));
        outcome->update(OutcomeType::success, value.value_or(Value()), "Any");
    }

    // A cancelled token ends the wait early, but the screen is still observed so that the caller
    // gets a current observation.
    services_.clock->sleep(std::chrono::seconds(options_.waitTimeAfterAction), runToken());
    ObservationV2 next = observe(options_.debug);

    // Built before the checks below, so it keeps the outcome of the run itself: a script that
    // returns is stored as success although lastOutcome_ then becomes natural stop.
    Transition transition{observation, replay.annotatedCode, explanation.value_or(""), lastOutcome_,
                          std::nullopt};
    const std::string number = std::to_string(planningStep_);
    actionHistory_ +=
        "<step " + number + ">\n<action>\n" + historyReply + "\n</action>" +
        (outcome->result() == OutcomeType::success ? std::string()
                                                   : "<outcome>" + lastOutcome_ + "</outcome>") +
        "\n</step " + number + ">";
    llm::systemLog("actionHistory:\n" + actionHistory_);

    // The task ends with a return only when the code ran through: a failed, cancelled or
    // timed-out run keeps its result.
    if (hasReturnWord(code)) {
        // The condition above looks at the text of the code, not at what ran: the word return in a
        // comment ends the task too, while returnValue does not.
        if (outcome->result() == OutcomeType::success) {
            lastOutcome_ = "natural stop";
            outcome->setResult(OutcomeType::done);
        }
    } else if (primitiveStep_ == options_.maxSteps) {
        // Reached even when the script ran through: with 14 earlier calls and a limit of 15, one
        // more successful click without a return ends the task as a timeout.
        llm::systemLog("Hit max steps but code has no return.");
        lastOutcome_ = "timeout";
        outcome->setResult(OutcomeType::timeout);
    }
    trajectory_.push_back(std::move(transition));
    return {std::move(next), outcome};
}

} // namespace kv::agent
