/*
 * Drives a browser page with synthesised keyboard and pointer input and reports what happened as
 * outcomes or sentences. Click targets are narrowed step by step, from box or description to
 * accessibility element to screen point, until clickAt moves the pointer and presses the button.
 * Text and key combinations end in postKey, which posts the key events. The tab supplies the web
 * view's frame and runs page scripts, which serve to check typed text and element frames. Code
 * that uses the input device must first get no objection from inputRefusal, because the device is
 * dereferenced without a further check.
 */
#include "app/control/controllers/OsController.h"

#include "agent/Control/TypedTextCheck.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "app/control/RestoreUIElement.h"
#include "app/control/controllers/AxController.h"
#include "app/control/controllers/AxFrameCheck.h"
#include "app/control/controllers/ControllerKeys.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/control/controllers/PageScripts.h"
#include "app/control/perception/PageRecords.h"
#include "app/control/perception/PageScripts.h"
#include "app/services/Logger.h"
#include "platform/core/Graphemes.h"
#include "platform/core/MainActor.h"
#include "platform/input/MacKeyTable.h"

#include <algorithm>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;

std::string pointText(double x, double y) {
    return platform::toString(platform::Point{x, y});
}

// Formats the modifiers like a list of quoted strings for the failure message of press: cmd and
// shift give ["cmd", "shift"], and no modifiers give [].
std::string modifiersArrayText(const std::vector<std::string>& modifiers) {
    std::string text = "[";
    for (std::size_t i = 0; i < modifiers.size(); ++i)
        text += (i ? ", \"" : "\"") + modifiers[i] + "\"";
    return text + "]";
}

// How long the other program gets to read the pasted line feed before the clipboard is restored.
constexpr std::chrono::milliseconds pasteReadTimeout{1000};
// How often, and how far apart, a page field is read after typing until it holds the text.
constexpr int typedTextReads = 20;
// The first read comes without a pause, so twenty reads sleep at most 19 times 50 ms, or 950 ms,
// plus the time the scripts take.
constexpr std::chrono::milliseconds typedTextReadPause{50};

} // namespace

// The tab may be null: the methods test for it and then skip the checks that need a page, or fail.
// The environment must not be null, as it is dereferenced throughout without a test.
OsController::OsController(std::shared_ptr<ControlledTab> tab,
                           std::shared_ptr<const agent::AgentEnvironment> environment)
    : tab_(std::move(tab)), environment_(std::move(environment)) {}

// Gives the reason why no input may be posted now, or nothing when posting is allowed. An absent
// reason also guarantees that the input device exists, which callers rely on when they dereference
// it. The window check matters because synthesised input goes to whichever window is active;
// without a tab there is no window to check.
std::optional<std::string> OsController::inputRefusal() {
    if (platform::MainActor::isMainThread())
        return "synthesised input must not be posted from the main thread";
    if (!environment_->input)
        return "no input device";
    if (tab_ && !tab_->windowIsActive())
        return "the browser window is not active, so no input was posted";
    return std::nullopt;
}

void OsController::waitForPage() {
    waitForPageLoading(tab_.get(), *environment_->clock, {5.0, ClosingLine::omit}, environment_->runToken());
}

// Posts one key stroke from a Mac key code and its flags: modifiers down, key down, key up,
// modifiers up in reverse order. For Command-V that is four events. A key code without a keysym
// returns false before anything is posted. The input device must exist.
bool OsController::postKey(uint16_t keyCode, uint64_t flags) {
    auto& input = *environment_->input;
    const auto keysym = platform::keysymForMacKeyCode(keyCode, environment_->modifiers);
    if (!keysym)
        return false;
    const auto modifiers = platform::modifierKeysyms(flags, environment_->modifiers);
    std::vector<platform::Keysym> held;
    bool posted = true;
    // Only modifiers that really went down enter the held list. If the second of two fails, the
    // key itself is skipped and just the first is released below.
    for (auto modifier : modifiers) {
        if (!input.keyDown(modifier)) {
            posted = false;
            break;
        }
        held.push_back(modifier);
    }
    if (posted) {
        // In the statement after this one keyUp stands to the left of &&, so a failed key down
        // cannot short-circuit it away, yet still makes the result false.
        posted = input.keyDown(*keysym).has_value();
        // The key goes up even when the down event failed half-way: nothing may stay held.
        posted = input.keyUp(*keysym).has_value() && posted;
    }
    // Runs after a failure as well, so a modifier that went down is not left pressed for the
    // user's own typing.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        input.keyUp(*it);
    return posted;
}

// Enters a line break as pasted text, since in many page fields the Return key submits the form
// instead of adding a line.
bool OsController::pasteLineFeed() {
    if (!environment_->clipboard)
        return postKey(36, 0); // no clipboard: the Return key enters the line break
    auto& clipboard = *environment_->clipboard;
    // Has to be created before clear(), while the user's clipboard content is still there. It goes
    // out of scope on each return below, including the one after a failed setText.
    platform::ScopedClipboardRestore restore(clipboard);
    clipboard.clear();
    if (!clipboard.setText("\n"))
        return false;
    const bool posted = postKey(9, keyflags::command); // Command-V
    // Keeps this scope open, because leaving it ends the restore object. The returned value tells
    // only whether the keys were posted, not whether the paste was read.
    clipboard.waitUntilRead(pasteReadTimeout);
    return posted;
}

// Asks the page for the focused field and the text on either side of the insertion point. Gives
// nothing without a tab, when the script fails, or when the answer is not an object, is not
// editable or is marked "whole"; callers then skip the check of the typed text.
std::optional<OsController::PageField> OsController::focusedPageField() {
    if (!tab_)
        return std::nullopt;
    const auto field =
        tab_->callJavaScript(std::string(pagescripts::focusedElement), nlohmann::json::object());
    // The object test must come before value(), which throws on JSON that is not an object.
    // Missing keys fall back to the defaults given here.
    if (!field || !field->is_object() || !field->value("editable", false) || field->value("whole", false))
        return std::nullopt;
    return PageField{field->value("field", std::string()), field->value("prefix", std::string()),
                     field->value("postfix", std::string())};
}

// Compares the field with what it should hold after typing and gives the reason if the text was
// not kept. With "ab" before the insertion point, "d" after it and "c" typed, the field is meant
// to hold "abcd". An absent result means the text was kept or could no longer be judged.
std::optional<std::string> OsController::typedTextRefused(const PageField& before, const std::string& text) {
    // The keys reach the page through the display server and the page's own process: the field is
    // read until it holds the text, or it stays as it is for the bounded number of reads.
    const std::string meant = before.prefix + text + before.postfix;
    std::string held;
    for (int read = 0; read < typedTextReads; ++read) {
        if (read > 0)
            environment_->clock->sleep(typedTextReadPause, environment_->runToken());
        const auto now = focusedPageField();
        // The focus moved on (a field the page replaced, a search that went to its results).
        if (!now || now->name != before.name)
            return std::nullopt;
        // After typing, the insertion point has moved, so the two halves are joined again before
        // the comparison: "abc" and "d" give "abcd".
        held = now->prefix + now->postfix;
        if (agent::keepsTypedText(meant, held))
            return std::nullopt;
    }
    // Reached only when every read found the same field without the meant text, so held is the
    // content of the last read.
    return agent::typedTextRefusal(text, before.name, held);
}

// Types the text one character at a time and stops at the first one that cannot be posted;
// characters already typed stay in the field. After the last one the page is asked whether the
// field kept the text, since posted keys alone do not prove that.
agent::OutcomePtr OsController::type(const agent::Value& input) {
    waitForPage();
    const auto* text = input.string();
    if (!text)
        return OutcomeV2::make(OutcomeType::failure);
    auto outcome = OutcomeV2::make(OutcomeType::unknown);
    if (auto refusal = inputRefusal()) {
        outcome->setResult(OutcomeType::failure);
        outcome->addMessage(*refusal);
        return outcome;
    }
    // Must be read before the first key, because the later check needs the text that surrounded
    // the insertion point beforehand.
    const auto field = focusedPageField();
    // Walks grapheme clusters rather than bytes, so a letter with a combining accent is looked up
    // as one character.
    for (const auto& character : platform::graphemeClusters(*text)) {
        // Tested before every character, so a cancelled run stops in the middle of a long text.
        if (environment_->runToken().isCancelled()) {
            outcome->setResult(OutcomeType::canceled);
            return outcome;
        }
        if (character == "\n") {
            if (!pasteLineFeed()) {
                outcome->setResult(OutcomeType::failure);
                return outcome;
            }
            continue;
        }
        const auto key = characterToKeycode(character);
        if (!key) {
            Logger::info("Could not get key and flag for char: " + character);
            outcome->setResult(OutcomeType::failure);
            return outcome;
        }
        // The nonCoalesced bit is removed, as in press, before postKey derives the modifiers to
        // hold from the flags.
        if (!postKey(key->keyCode, key->flags & ~keyflags::nonCoalesced)) {
            outcome->setResult(OutcomeType::failure);
            return outcome;
        }
    }
    environment_->input->endTyping();
    // If no field was noted before typing there is nothing to compare, and the posted keys count
    // as success.
    if (const auto refused = field ? typedTextRefused(*field, *text) : std::nullopt) {
        outcome->setResult(OutcomeType::failure);
        outcome->addMessage(*refused);
        return outcome;
    }
    outcome->setResult(OutcomeType::success);
    return outcome;
}

// Posts each key of the combination as its own stroke with the same modifiers. With one modifier
// and two keys, the modifier goes down and up around each key. The first key that is unknown or
// cannot be posted ends the call.
agent::OutcomePtr OsController::press(const agent::Value& input) {
    waitForPage();
    auto outcome = OutcomeV2::make(OutcomeType::failure);
    const auto* text = input.string();
    if (!text) {
        outcome->addMessage("No input found");
        return outcome;
    }
    const auto split = splitKeyCombination(parseKeyCombination(*text));
    // A refusal matters only if there are keys to post. A combination without any skips the loop
    // below and ends in success.
    if (auto refusal = inputRefusal(); refusal && !split.keys.empty()) {
        outcome->addMessage(*refusal);
        return outcome;
    }
    for (const auto& key : split.keys) {
        Logger::debug("posting key down for " + key + " with flags " + std::to_string(split.modifierFlags));
        const auto resolved = keyCodeForKey(key);
        const auto failed = "Failed to press " + modifiersArrayText(split.modifiers) + "+" + key;
        // The test of resolved comes first because the second operand dereferences it. Flags the
        // key needs for itself are added to those of the combination.
        if (!resolved ||
            !postKey(resolved->keyCode, split.modifierFlags | (resolved->flags & ~keyflags::nonCoalesced))) {
            Logger::warn(failed);
            return OutcomeV2::make(OutcomeType::failure, {failed});
        }
    }
    return OutcomeV2::make(OutcomeType::success, {"Press " + *text + " succeeded."});
}

// Reports in a sentence instead of an outcome. The lookup uses the lower-case name while the
// messages keep the caller's spelling, and an unknown name is reported before any refusal of
// input.
std::string OsController::tapKey(const std::string& name) {
    const auto code = keyNameToKeycode(asciiLower(name));
    if (!code)
        return "Cannot find keycode for " + name;
    if (auto refusal = inputRefusal())
        return "Cannot tap key " + name + ": " + *refusal;
    if (!postKey(*code, 0))
        return "Cannot find keycode for " + name;
    return "Tap key " + name + " succeeded.";
}

// Asks the tab anew on every call, so the result follows a window that was moved or resized.
// Absent without a tab, a web view element or a frame.
std::optional<platform::Rect> OsController::webViewFrame() {
    if (!tab_)
        return std::nullopt;
    auto element = tab_->webViewElement();
    if (!element)
        return std::nullopt;
    return element->frame();
}

// Maps a point of a screenshot scaled to fit 1024 by 768 to the screen. For a web view 2048 wide
// and 960 high at (100, 50), the scale is the smaller of 0.8 and 0.5; the point (512, 100) becomes
// (100 + 1024, 50 + 200), that is (1124, 250).
platform::Point OsController::screenshotToScreen(double x, double y) {
    const auto frame = webViewFrame();
    // An empty frame would lead to a division by zero below, so the point is returned unscaled
    // instead.
    if (!frame || frame->width() <= 0 || frame->height() <= 0) {
        Logger::error("unable to get frame");
        return {x, y};
    }
    Logger::debug("webview frame is " + platform::toString(*frame));
    const double scale = std::min(768.0 / frame->height(), 1024.0 / frame->width());
    const platform::Point point{frame->minX() + x / scale, frame->minY() + y / scale};
    Logger::debug("real x is " + platform::formatDouble(point.x) +
                  ", real y is: " + platform::formatDouble(point.y));
    return point;
}

// Moves the pointer without clicking. A point outside the web view is rejected before the input
// check, so a badly chosen target is reported as such; when the frame is unknown this test is
// skipped.
agent::OutcomePtr OsController::movePointerTo(double x, double y) {
    const platform::Point point{x, y};
    if (const auto frame = webViewFrame()) {
        Logger::debug("estimated webview frame " + platform::toString(*frame));
        if (!frame->contains(point)) {
            Logger::debug("estimated webview frame " + platform::toString(*frame) + " does not contain " +
                          platform::toString(point));
            return OutcomeV2::make(OutcomeType::failure,
                                   {"Coordinate is outside of the browser application. The "
                                    "chosen element to click is likely to be wrong."});
        }
    }
    if (auto refusal = inputRefusal())
        return OutcomeV2::make(OutcomeType::failure, {*refusal});
    const auto motion =
        slowlyMoveMouseTo(*environment_->input, *environment_->clock, point, environment_->runToken());
    if (motion == OutcomeType::success)
        return OutcomeV2::make(OutcomeType::success, {"Moved to the coordinate (" + pointText(x, y) + ")."});
    auto failed = OutcomeV2::make(OutcomeType::failure,
                                  {"Failed to move mouse to coordinate (" + pointText(x, y) + ")."});
    // A cancelled motion keeps the failure message, but its result lets the caller tell an
    // interruption from an error.
    if (motion == OutcomeType::canceled)
        failed->setResult(OutcomeType::canceled);
    return failed;
}

std::string OsController::moveMouse(double x, double y) {
    const auto coordinates = platform::formatDouble(x) + ", " + platform::formatDouble(y);
    Logger::info("move mouse to (" + coordinates + ").");
    // Stricter than movePointerTo, which goes on without a frame.
    if (!webViewFrame())
        return "Cannot get the frame of web content.";
    if (movePointerTo(x, y)->result() == OutcomeType::success)
        return "Successfully moved mouse to (" + coordinates + ").";
    return "Failed to move mouse to (" + coordinates + ").";
}

// Moves to a screen point and clicks there. It does not test whether the point lies in the page;
// clickFrame has movePointerTo do that first.
agent::OutcomePtr OsController::clickAt(platform::Point screenPoint) {
    if (auto refusal = inputRefusal())
        return OutcomeV2::make(OutcomeType::failure, {*refusal});
    auto& input = *environment_->input;
    const auto motion = slowlyMoveMouseTo(input, *environment_->clock, screenPoint, environment_->runToken());
    if (motion == OutcomeType::canceled)
        return OutcomeV2::make(OutcomeType::canceled, {"user moved mouse"});
    if (motion != OutcomeType::success)
        return OutcomeV2::make(OutcomeType::failure, {"Failed to move mouse to coordinate (" +
                                                      pointText(screenPoint.x, screenPoint.y) + ")."});
    // Checked again just before the click: the user may have switched windows during the motion.
    if (auto refusal = inputRefusal())
        return OutcomeV2::make(OutcomeType::failure, {*refusal});
    // Press and release are separate statements, so the release is sent even when the press
    // failed. Both must work for a success.
    const bool clicked = input.buttonDown(platform::MouseButton::left).has_value();
    const bool released = input.buttonUp(platform::MouseButton::left).has_value();
    if (tab_)
        tab_->setFakeMouseLocation(screenPoint);
    return OutcomeV2::make(clicked && released ? OutcomeType::success : OutcomeType::failure);
}

agent::OutcomePtr OsController::clickAtPointer() {
    if (auto refusal = inputRefusal())
        return OutcomeV2::make(OutcomeType::failure, {*refusal});
    auto& input = *environment_->input;
    const bool clicked = input.buttonDown(platform::MouseButton::left).has_value();
    const bool released = input.buttonUp(platform::MouseButton::left).has_value();
    return OutcomeV2::make(clicked && released ? OutcomeType::success : OutcomeType::failure);
}

// Clicks the centre of a frame. A frame in web view space is first shifted by the web view's
// origin: a centre of (50, 20) in a web view at (100, 80) becomes (150, 100).
agent::OutcomePtr OsController::clickFrame(const platform::Rect& frame, FrameSpace space,
                                           const std::string& description) {
    Logger::debug("Starting to click on bounding box " + description);
    auto point = frame.center();
    if (space == FrameSpace::webView) {
        const auto webFrame = webViewFrame();
        if (!webFrame) {
            Logger::warn("Failed to get estimated webview frame.");
            return OutcomeV2::make(OutcomeType::failure, {"Failed to get estimated webview frame."});
        }
        Logger::debug("webViewFrame: " + platform::toString(*webFrame));
        point = {webFrame->minX() + point.x, webFrame->minY() + point.y};
    }
    Logger::debug("Moving mouse to (" + platform::toString(point));
    // This first motion brings the bounds check; clickAt then moves to the same point again before
    // it presses.
    auto moved = movePointerTo(point.x, point.y);
    if (moved->result() != OutcomeType::success) {
        Logger::debug("Failed to click on bounding box.");
        return moved;
    }
    return clickAt(point);
}

std::shared_ptr<BrowserTab> OsController::browserTab() const {
    return tab_ ? tab_->browserTab() : nullptr;
}

agent::OutcomePtr OsController::click(const agent::Value& target) {
    // Anything else searches for the empty description.
    return click(clickTargetFromValue(target).value_or(ClickTarget(std::string())));
}

// The type decides how the frame is read: a UIElement box already has screen coordinates, any
// other is relative to the web view.
agent::OutcomePtr OsController::clickBoundingBox(const BrowserBoundingBox& box) {
    return clickFrame(box.frame,
                      box.type == ElementType::UIElement ? FrameSpace::screen : FrameSpace::webView,
                      box.description);
}

agent::OutcomePtr OsController::click(const ClickTarget& target) {
    waitForPage();
    if (const auto* box = std::get_if<BrowserBoundingBox>(&target))
        return clickBox(*box);
    return clickDescribedOrGiven(target);
}

// Tries the ways to click a box in a fixed order: its bare frame, its own element, handing an HTML
// box back, the element found again, and finally a search by description. The window is taken to
// be the parent of the web view element; without it the click fails at once.
agent::OutcomePtr OsController::clickBox(const BrowserBoundingBox& box) {
    const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
    const auto root = webView ? webView->parent() : std::nullopt;
    if (!root) {
        Logger::error("Unable to get current window, aborting");
        return OutcomeV2::make(OutcomeType::failure);
    }
    Logger::debug("Argument of click is a bounding box with description: " + box.description);
    const auto rootFrame = root->frame();
    Logger::debug("rootElem.frame: " + platform::toString(rootFrame));
    Logger::debug("boundingBox.frame: " + platform::toString(box.frame));
    // The shifted copy serves only the containment test. clickBoundingBox gets the original box
    // and converts it by its own rule.
    if (rootFrame && !box.element) {
        const auto shifted = box.frame.offsetBy(rootFrame->minX(), rootFrame->minY());
        Logger::debug("shiftedRect: " + platform::toString(shifted));
        if (rootFrame->contains(shifted)) {
            Logger::debug("Bounding box frame is contained in current window, and it has no UIElement, so "
                          "click on its frame directly.");
            return clickBoundingBox(box);
        }
    }
    // The stored element is used only while its description still equals the one in the box, since
    // the element may have changed after the box was taken.
    if (box.element && box.element->overallDescription() == box.description) {
        Logger::debug("Bounding box has a valid UIElement.");
        return clickElement(*box.element);
    }
    // Incomplete is a hand-over, not an error: the return value carries the description for the
    // caller to pass on. HTML boxes that get this far therefore never reach the search below.
    if (box.type == ElementType::HTML) {
        Logger::debug("Bounding box is html, outsource to jsController");
        return OutcomeV2::make(OutcomeType::incomplete, {"outsource to jsController"},
                               agent::Value(box.description));
    }
    // The page may have rebuilt its tree since the box was taken: find the element again.
    if (auto restored = restoreUIElement(box, webView))
        return clickElement(*restored);
    return clickDescribedOrGiven(ClickTarget(box.description));
}

// Uses a given element as it is; otherwise looks below the web view's parent for the element that
// best fits the description. A target that holds neither an element nor a text is searched for
// with an empty description.
agent::OutcomePtr OsController::clickDescribedOrGiven(const ClickTarget& target) {
    std::optional<agent::UIElement> element;
    if (const auto* given = std::get_if<agent::UIElement>(&target)) {
        element = *given;
    } else {
        const auto* text = std::get_if<std::string>(&target);
        const std::string description = text ? *text : std::string();
        Logger::debug("Argument of click is a string: " + description);
        const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
        const auto root = webView ? webView->parent() : std::nullopt;
        if (!root) {
            Logger::error("Unable to get current window, aborting");
            return OutcomeV2::make(OutcomeType::failure);
        }
        agent::Kevolax::GetElementsArguments query;
        query.elemOverallDescription = description;
        query.root = *root;
        auto candidates = agent::Kevolax::getElementArray(*environment_, query);
        if (candidates.empty()) {
            Logger::error("Unable to find elements with description: " + description);
            return OutcomeV2::make(OutcomeType::failure, {"unable to find " + description});
        }
        // The stable sort keeps candidates of equal similarity in the order the search returned
        // them, so ties resolve the same way each time. The list is not empty here, which front()
        // needs.
        std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
            return agent::ranksBefore(
                agent::BoWPairedJaccard::similarity(a.overallDescription(), description),
                agent::BoWPairedJaccard::similarity(b.overallDescription(), description));
        });
        element = candidates.front();
    }
    return clickElement(*element);
}

// Clicks an element in steps: reject an empty frame, compare the frame with the page, scroll the
// element into view, then click the centre of the frame the scrolling returned. An element without
// a frame skips the first two steps.
agent::OutcomePtr OsController::clickElement(const agent::UIElement& element) {
    const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
    const auto root = webView ? webView->parent() : std::nullopt;
    const auto rootFrame = root ? root->frame() : std::nullopt;
    auto pointerNow = [&] {
        return environment_->input ? environment_->input->pointerPosition().value_or(platform::Point{})
                                   : platform::Point{};
    };
    const auto frame = element.frame();
    if (frame) {
        Logger::debug("targetFrame: " + platform::toString(*frame));
        // Both sides must be zero; a frame of 0 by 20 goes on to the comparison with the page.
        if (frame->width() == 0 && frame->height() == 0) {
            const auto message = "Element has degenerate frame. Element description: {" +
                                 element.overallDescription() + "}. Frame " + platform::toString(*frame) +
                                 ".";
            Logger::warn(message);
            return OutcomeV2::make(OutcomeType::failure, {message});
        }
        // When the frame disagrees with the page, a click at its centre could hit something else,
        // so the element is pressed through accessibility, which needs no coordinates.
        if (!axFrameMatchesHTML(element, *frame)) {
            Logger::debug("Falling back to AX Controller.");
            const auto ax =
                accessibility ? accessibility : std::make_shared<AxController>(tab_, environment_);
            if (ax->press(ClickTarget(element))->result() == OutcomeType::success) {
                Logger::debug("Fall back to AX click succeeded.");
                return OutcomeV2::make(OutcomeType::success, {"Fall back to AX click succeeded."});
            }
            Logger::debug("AxController click failed. Raising JS exception.");
            return OutcomeV2::make(OutcomeType::failure,
                                   {"AxController click failed. Raising JS exception."});
        }
    }
    // Without the window's frame there is nothing to scroll within, so the click goes to where the
    // pointer already is. If there is no input device the point is (0, 0), and clickAt refuses.
    if (!rootFrame)
        return clickAt(pointerNow());
    // Must precede the scrolling, whose arguments dereference the input device.
    if (auto refusal = inputRefusal())
        return OutcomeV2::make(OutcomeType::failure, {*refusal});
    auto scrolled = scrollToElement(element, *rootFrame, *environment_->input, *environment_->clock,
                                    environment_->runToken(), scrollLimits);
    Logger::debug("scroll to element result: " + std::string(agent::caseName(scrolled->result())));
    if (scrolled->result() != OutcomeType::success)
        return scrolled;
    // Kept in a named variable because target points into it.
    const auto value = scrolled->returnValue();
    const auto* target = value.get<platform::Rect>();
    if (!target) {
        Logger::error("did not move mouse to element frame");
        return OutcomeV2::make(OutcomeType::unknown);
    }
    return clickAt(target->center());
}

// Answers false only when a comparison was made and failed. Without a tab, page elements or a web
// view frame it answers true, so missing information does not send the click to the accessibility
// fallback.
bool OsController::axFrameMatchesHTML(const agent::UIElement& element, const platform::Rect& frame) {
    if (!tab_) {
        Logger::warn("Failed to get html elements to check ax element frame. Just return true.");
        return true;
    }
    const auto rows =
        tab_->callJavaScript(std::string(pagescripts::simpleElements), nlohmann::json::object());
    const auto elements = rows ? simpleElementsFromRows(*rows) : std::nullopt;
    if (!elements || elements->empty()) {
        Logger::warn("Failed to get html elements to check ax element frame. Just return true.");
        return true;
    }
    const auto webFrame = webViewFrame();
    if (!webFrame) {
        Logger::warn("Failed to get estimated webview frame. Just return true.");
        return true;
    }
    // Reads an attribute as text. A list is joined with spaces, so the classes "btn" and "primary"
    // give "btn primary"; items that are not strings are left out, and any other type gives an
    // empty text.
    auto text = [&](const char* name) {
        // Two tests are needed: the read itself may fail, or it may succeed without a value.
        auto value = element.attribute(name);
        if (!value || !*value)
            return std::string();
        if (const auto* held = std::get_if<std::string>(&(*value)->v))
            return *held;
        if (const auto* list = std::get_if<platform::AxValue::List>(&(*value)->v)) {
            std::string joined;
            for (const auto& item : *list)
                if (const auto* name = std::get_if<std::string>(&item.v))
                    joined += (joined.empty() ? "" : " ") + *name;
            return joined;
        }
        return std::string();
    };
    const AxElementNames names{text("AXDescription"), text("AXDOMIdentifier"), text("AXDOMClassList")};
    return axFrameMatchesPage(names, *elements, *webFrame, frame);
}

} // namespace kv::app
