// Open with load waiting, typing, shortcuts and clicks of the foreground primitive set.

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"

#include "agent/ActionSpace/Foreground/PrimitiveSupport.h"
#include "agent/ActionSpace/Primitives/ArgumentReader.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/ActionSpace/Primitives/SystemPrimitives.h"
#include "agent/Control/Keyboard.h"
#include "agent/Control/Mouse.h"
#include "agent/Control/PressConfirmation.h"
#include "agent/Control/Typing.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/BrowserChecks.h"
#include "agent/Perception/ScreenManager.h"
#include "agent/Perception/StabilityWait.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/DesktopApplications.h"
#include "llm/Log.h"
#include "platform/workspace/Workspace.h"

#include <algorithm>
#include <cctype>

namespace kv::agent {

namespace {

using namespace std::chrono_literals;

// The name of the system's own application: when it is in front, open switches away first.
constexpr const char* kOwnApplicationName = "Kevolta";
// Handed to both typing helpers as their attempt count, so setting a value and sending keys get
// the same number of tries.
constexpr int kTypingAttempts = 3;
// The longest a click waits for the application's word that it handled the press.
constexpr auto kPressHandledDeadline = 400ms;
// Where the application's events cannot be watched, the pixels alone are waited for this long.
constexpr auto kPressMomentWithoutEvents = 60ms;

// The switch has no default, so a compiler can warn when a sign is added. `none` breaks out to the
// final return, which also covers a value outside the enum. The results are string literals, so
// callers may keep the pointers.
const char* pressSignText(PressConfirmation::Sign sign) {
    switch (sign) {
    case PressConfirmation::Sign::event:
        return "confirmed by an event";
    case PressConfirmation::Sign::page:
        return "confirmed by the page";
    case PressConfirmation::Sign::pixels:
        return "confirmed by the pixels around it";
    case PressConfirmation::Sign::none:
        break;
    }
    return "not confirmed: no sign from the application";
}

// The element a press at the pointer lands on: the one grounded for it, else the one there.
std::optional<UIElement> pressedElement(const AgentEnvironment& environment,
                                        std::optional<UIElement> grounded, const Point& pointer) {
    // A grounded element wins without a hit test, even if something else now lies under the
    // pointer.
    if (grounded)
        return grounded;
    // Two layers can be empty here: the query itself may fail, or it may work and find no element.
    // Both give nullopt, so the caller goes on without a pressed element.
    auto hit = SystemWideElement::of(environment).elementAtPosition(float(pointer.x), float(pointer.y));
    if (!hit || !*hit)
        return std::nullopt;
    return **hit;
}
// Both delays are in nanoseconds: 30'000'000 is 30 ms before typing starts, and the key delay of
// 20'000'000 is 20 ms.
constexpr Nanoseconds kTypingInitialDelay = 30'000'000;
constexpr Nanoseconds kKeyDelay = 20'000'000;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII text have where char is signed. The text is lowered byte by byte, so
// multi-byte letters are not case-folded as letters.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// No frontmost application and one without a name look the same to callers: nullopt.
std::optional<std::string> frontmostName(const AgentEnvironment& environment) {
    auto front = workspace(environment)->frontmostApplication();
    if (!front || !front->localizedName)
        return std::nullopt;
    return front->localizedName;
}

// Ends openApplication from any depth: the record, with the messages gathered so far, travels in
// the exception and becomes the value open returns. Because it never returns, callers need no
// return after it and the switch cases that end in it cannot fall through.
[[noreturn]] void failWith(const std::shared_ptr<OutcomeV2>& record,
                           OutcomeType result = OutcomeType::failure) {
    record->setResult(result);
    throw OutcomeError::earlyReturn(record);
}

// A whole-second wait from a program: negative counts as 0, beyond a day is refused.
std::optional<long long> checkedSeconds(std::optional<int64_t> value) {
    // Absent means no wait, so it gives 0; nullopt is kept for a refused value. Thus -5 gives 0,
    // 30 gives 30, and kMaxWaitSeconds + 1 gives nullopt, which callers must test before
    // dereferencing.
    if (!value)
        return 0;
    if (*value > kMaxWaitSeconds)
        return std::nullopt;
    return std::max<long long>(0, *value);
}

} // namespace

// MARK: Open

std::optional<Value> ForegroundPrimitiveActions::open(const Dictionary& arguments) {
    consoleLine("Primitive action: open " + argumentsText(arguments));
    ArgumentReader args(arguments, environment().resolveElement);
    const auto app = args.text("app");
    const auto url = args.text("url");
    // Open waits for loading unless told not to; waitForLoadCompleteIfRequested, used by typing
    // and clicking, takes a missing flag as no.
    const bool waitForLoadComplete = args.boolean("waitForLoadComplete").value_or(true);
    auto record = OutcomeV2::make();
    const auto waitTime = checkedSeconds(args.integer("waitTime"));
    // Refused before anything is opened, so a bad wait time has no effect on the desktop.
    if (!waitTime) {
        record->addMessage("Invalid wait time: at most " + std::to_string(kMaxWaitSeconds) + " seconds.");
        return Value(record);
    }
    // openApplication returns normally only when the open counts as done. Failure and cancellation
    // arrive as an OutcomeError whose own record is returned in place of this one. On success the
    // messages gathered inside openApplication are not passed on; the result carries just the line
    // added below.
    try {
        openApplication(app, url, waitForLoadComplete, *waitTime);
    } catch (const OutcomeError& error) {
        return Value(error.outcome());
    } catch (const std::exception& error) {
        consoleLine(std::string("Error: ") + error.what());
        record->addMessage("an unknown error occured");
        return Value(record);
    }
    record->addMessage("Open action succeeded.");
    record->setResult(OutcomeType::success);
    return Value(record);
}

// Opens the url if there is one, otherwise the app, then waits for loading, sleeps waitTime and
// has the screen checked for changes. With both given, app serves only for the frontmost check and
// the failure text. waitTime must already have passed checkedSeconds. Failures leave through
// failWith, not through a return value.
void ForegroundPrimitiveActions::openApplication(const std::optional<std::string>& app,
                                                 const std::optional<std::string>& url,
                                                 bool waitForLoadComplete, long long waitTime) {
    // The load-complete fallback counts from here, and the subscription to the state-ready
    // notification starts here too, so neither a slow request nor an early notification is missed.
    platform::Clock& clock = actingClock();
    const auto fallbackStart = clock.now();
    const uint64_t postsSeen = StateReadyCenter::posts();
    bool effectiveWait = waitForLoadComplete;

    if (app) {
        if (auto name = frontmostName(actingEnvironment())) {
            std::string frontName = *name;
            consoleLine("Frontmost app: " + frontName);
            // With the system's own application in front, the name says nothing about the user's
            // work, so the window is switched and the name read again after 100 ms. If that second
            // read finds nothing, the old name stays in use.
            if (frontName == kOwnApplicationName) {
                switchWindow(actingEnvironment());
                clock.sleep(100ms);
                if (auto again = frontmostName(actingEnvironment())) {
                    consoleLine("new frontmostName: " + *again);
                    frontName = *again;
                }
            }
            consoleLine("request open app: " + *app);
            // A case-blind substring test: asking for "chrome" with "Google Chrome" in front
            // matches, and the load wait is dropped because no new load is expected. The reverse,
            // asking for "Google Chrome" with "Chrome" in front, does not match.
            if (lowered(frontName).find(lowered(*app)) != std::string::npos) {
                consoleLine("app is the same. do not wait for load complete.");
                effectiveWait = false;
            }
        }
    }

    // Separate from the record in open; it reaches the caller only when failWith throws it.
    auto record = OutcomeV2::make(OutcomeType::unknown);
    OpenAppOutcome opened;
    if (url) {
        auto address = platform::webAddressFromText(*url);
        if (!address) {
            record->addMessage("Failed to open " + *url + ": " + platform::toString(address.error().error));
            failWith(record);
        }
        record->addMessage("Primitive action: open " + *address);
        opened = hooks_.openURLInBrowser(*address);
    } else if (app) {
        record->addMessage("Primitive action: open " + *app);
        opened = hooks_.openAppByName(*app);
    } else {
        record->addMessage("Failed to open application .");
        failWith(record);
    }

    switch (opened.kind) {
    case OpenAppOutcome::Kind::needRestartForAX:
        record->addMessage("AX permission required, please restart app");
        failWith(record);
    case OpenAppOutcome::Kind::failure: {
        // A failed url ends here, since the later check can only compare application names. Past
        // this block app is certain to be set: without a url or an app the code above has already
        // thrown, so dereferencing it is valid.
        if (url) {
            record->addMessage("Failed to open application " + (app ? *app : *url) + ".");
            failWith(record);
        }
        // Found but not startable: nothing can come to the front, and the reason is the report.
        if (!opened.reason.empty()) {
            record->addMessage(opened.reason + ".");
            failWith(record);
        }
        // The application gets at least one second to come to the front: a waitTime of 0 sleeps 1
        // s, a waitTime of 5 sleeps 5 s. A false return means the sleep was cut short and is
        // reported as canceled.
        if (!sleepSeconds(std::max(waitTime, 1LL)))
            failWith(record, OutcomeType::canceled);
        record->addMessage(
            "Opening " + *app +
            " may have failed. Checking whether the current frontmost application is correct.");
        auto name = frontmostName(actingEnvironment());
        if (!name) {
            // Nothing in front means nothing was opened.
            record->addMessage("Additional check failed. No application is in front.");
            failWith(record);
        }
        // The same case-blind substring test as before the open; here a match turns the reported
        // failure into a success.
        if (lowered(*name).find(lowered(*app)) == std::string::npos) {
            record->addMessage("Additional check failed. Frontmost application is " + *name);
            failWith(record);
        }
        // The requested wait was already spent above, so returning here keeps it from being slept
        // a second time. The load wait is skipped too.
        return;
    }
    case OpenAppOutcome::Kind::success:
        break;
    }

    if (effectiveWait) {
        consoleLine("waiting for accessibility tree to be ready.");
        const auto fallback = std::chrono::duration<double>(hooks_.stateReadyFallbackSeconds);
        // A native application posts no load notification: its window is ready once its element count
        // holds still. Pages in a browser say when they are loaded.
        const bool nativeApplication = !url && !currentAppIsBrowser(actingEnvironment());
        // Must live outside the loop, as it compares counts from one poll to the next.
        ElementCountSettling settling;
        bool windowSettled = false; // the bulk counts held still: no second wait is needed
        // The loop ends on a post made since postsSeen was read, on the fallback time, or on a
        // settled native window. Since postsSeen was read before the open request, a notification
        // that arrived while the application was opening ends the loop at once.
        while (StateReadyCenter::posts() == postsSeen) {
            if (cancelled())
                failWith(record, OutcomeType::canceled);
            // Time already spent opening counts towards the limit: with the default of 5 seconds
            // and an open that took 3, about 2 seconds of polling remain.
            if (clock.now() - fallbackStart >= fallback) {
                StateReadyCenter::post();
                consoleLine("setTimerForLoadComplete: Signal a dummy load complete after already waiting " +
                            platform::formatDouble(hooks_.stateReadyFallbackSeconds) + " seconds");
                break;
            }
            if (nativeApplication) {
                const auto count = hooks_.countWindowElementsInBulk();
                // The count may be absent when there is no window. settledWith must return true
                // only for a present count, because the log line below dereferences it.
                if (settling.settledWith(count)) {
                    consoleLine("window element count stable at " + std::to_string(*count) +
                                "; the window has loaded");
                    windowSettled = true;
                    break;
                }
            }
            // Sets the pace of the polling, and so also how soon a cancellation or a notification
            // is noticed.
            clock.sleep(50ms);
        }
        llm::systemLog("Environment stablized.");
        record->addMessage("waiting for load to complete");
        // A native window whose bulk counts already held still is loaded; counting its visible
        // elements four times more, each by a walk that reads every element, only adds seconds.
        if (!windowSettled && !waitForElementCountToSettle()) {
            // The settle wait returns false both for a cancellation and for reaching its limit, so
            // cancelled() has to tell them apart. Only cancellation ends the open; an unsettled
            // window just leaves a message.
            if (cancelled())
                failWith(record, OutcomeType::canceled);
            record->addMessage("The window's element count did not settle within " +
                               platform::formatDouble(hooks_.settleLimitSeconds) + " seconds; going on.");
        }
    }
    // This sleep comes on top of the load wait, not in place of it.
    if (waitTime != 0) {
        record->addMessage("Waiting " + std::to_string(waitTime) + "s");
        if (!sleepSeconds(waitTime))
            failWith(record, OutcomeType::canceled);
    }
    // Comes after the waits, so that the check sees the screen as the open has left it.
    sharedScreenManager().checkScreenChange(actingEnvironment());
}

// Returns whether a wait was made, not whether the count settled. Callers use this to avoid a
// second wait, so a wait that ran into its limit still gives true.
bool ForegroundPrimitiveActions::waitForLoadCompleteIfRequested(const Dictionary& arguments) {
    consoleLine(maskedArgumentsText(arguments, {"", "text", "value"}));
    const Value* flag = arguments.find("waitForLoadComplete");
    const bool* wanted = flag ? flag->get<bool>() : nullptr;
    // A missing flag and one that does not hold a boolean both count as not requested.
    if (!wanted || !*wanted)
        return false;
    consoleLine("wait for complete.");
    waitForElementCountToSettle();
    return true;
}

// Waits until three comparisons in a row find the same count, which takes at least 300 ms of
// sleep. Counts of 10, 12, 12, 12, 12 settle at the last one: the step to 12 resets the run, and
// three equal comparisons follow. False means canceled or out of time.
bool ForegroundPrimitiveActions::waitForElementCountToSettle() {
    platform::Clock& clock = actingClock();
    const auto start = clock.now();
    const auto limit = std::chrono::duration<double>(hooks_.settleLimitSeconds);
    int64_t previous = hooks_.countVisibleElements();
    int remaining = 3;
    while (true) {
        if (cancelled())
            return false;
        clock.sleep(100ms);
        const int64_t current = hooks_.countVisibleElements();
        consoleLine("element count " + std::to_string(current) + " vs. " + std::to_string(previous));
        if (current == previous) {
            // Tested before the decrement: remaining goes 3, 2, 1, and the equal count found at 1
            // is the third.
            if (remaining == 1)
                return true;
            --remaining;
        } else {
            remaining = 3;
        }
        // Each count is compared with the one just before it, so a window that grows slowly keeps
        // resetting the run.
        previous = current;
        // Checked after the comparison, so a third equal count still succeeds even when it arrives
        // past the limit. A slow count can carry the wait beyond the limit, since it is not
        // interrupted.
        if (clock.now() - start >= limit) {
            consoleLine("element count did not settle within " +
                        platform::formatDouble(hooks_.settleLimitSeconds) + " seconds");
            return false;
        }
    }
}

// MARK: Typing

std::optional<Value> ForegroundPrimitiveActions::robustTyping(const Dictionary& arguments) {
    return typing(arguments, TypingMethod::robustTyping);
}

std::optional<Value> ForegroundPrimitiveActions::type(const Dictionary& arguments) {
    return typing(arguments, TypingMethod::keyboard);
}

// Shared by the typing primitives. Arguments are checked first, then approval is asked, and only
// then is anything typed; waits follow only after successful typing.
std::optional<Value> ForegroundPrimitiveActions::typing(const Dictionary& arguments, TypingMethod method) {
    // Typed text may be a password: log lines show its length only.
    llm::systemLog("Primitive action " + std::string(toString(method)) + ": " +
                   maskedArgumentsText(arguments, {"", "text"}));
    auto record = OutcomeV2::make();
    ArgumentReader args(arguments, environment().resolveElement);
    auto text = args.text("");
    if (!text)
        text = args.text("text");
    if (!text) {
        record->addMessage("Typing failed due to missing input for argument \"text\". Inputs given are: " +
                           argumentsText(arguments));
        return Value(record);
    }
    const bool withReturn = args.boolean("withReturn").value_or(false);
    // Kept optional rather than defaulted to 0, because the code after typing treats a given wait
    // of 0 differently from none.
    const auto waitTime = args.integer("waitTime");
    if (waitTime && *waitTime > kMaxWaitSeconds) {
        record->addMessage("Invalid wait time: at most " + std::to_string(kMaxWaitSeconds) + " seconds.");
        return Value(record);
    }
    bool asked = false;
    const std::string request =
        std::string("Click continue, then I will type") + (withReturn ? " with return" : "");
    // Any answer but success stops here, before a key is sent.
    if (askApproval(arguments, request, std::nullopt, true, asked) != OutcomeType::success) {
        record->addMessage("User did not give approval to continue typing.");
        return Value(record);
    }
    // Only setValue takes the first branch. robustTyping and keyboard both go through
    // typeWithRetries, so in this function they differ just in the logged name.
    std::shared_ptr<OutcomeV2> typed =
        method == TypingMethod::setValue
            ? setValueWithRetries(actingEnvironment(), kTypingAttempts, kTypingInitialDelay, *text, kKeyDelay,
                                  withReturn)
            : typeWithRetries(actingEnvironment(), kTypingAttempts, kTypingInitialDelay, *text, kKeyDelay,
                              withReturn);
    record->copy(*typed);
    if (record->result() != OutcomeType::success)
        return Value(record);
    bool waited = waitForLoadCompleteIfRequested(arguments);
    // A given wait counts as waited even when it is 0, so a program can pass 0 to skip the
    // automatic settling below.
    if (waitTime) {
        consoleLine("Sleeping for " + std::to_string(*waitTime));
        if (!sleepSeconds(*waitTime)) {
            record->setResult(OutcomeType::canceled);
            return Value(record);
        }
        waited = true;
    }
    // Return after an address, or in a browser, probably starts a page load, so the window is left
    // to settle if nothing has waited yet. The result is ignored: typing stays successful even if
    // the page keeps changing.
    if (withReturn && !waited &&
        (text->find("www.") != std::string::npos || text->find("https://") != std::string::npos ||
         currentAppIsBrowser(actingEnvironment())))
        waitForElementCountToSettle();
    return Value(record);
}

// MARK: Shortcut

std::optional<Value> ForegroundPrimitiveActions::shortcut(const Dictionary& arguments) {
    auto record = OutcomeV2::make();
    ArgumentReader args(arguments, environment().resolveElement);
    const std::string key = args.text("key").value_or("");
    const KeyModifiers modifiers{.cmd = args.boolean("cmd").value_or(false),
                                 .ctrl = args.boolean("ctrl").value_or(false),
                                 .option = args.boolean("option").value_or(false),
                                 .shift = args.boolean("shift").value_or(false)};
    const auto waitTime = checkedSeconds(args.integer("waitTime"));
    if (key.empty()) {
        record->addMessage("Shortcut key is empty.");
        return Value(record);
    }
    if (!waitTime) {
        record->addMessage("Invalid wait time: at most " + std::to_string(kMaxWaitSeconds) + " seconds.");
        return Value(record);
    }
    std::string modifierText;
    // Each name is followed by a plus sign, so the names cmd and shift with the key "t" read
    // "cmd+shift+t" in the request.
    for (const std::string& name : shortcutModifierNames(arguments))
        modifierText += name + "+";
    bool asked = false;
    if (askApproval(arguments, "Click continue, then I will run the shortcut " + modifierText + key,
                    std::nullopt, true, asked) != OutcomeType::success) {
        record->addMessage("User did not give approval to run a shortcut.");
        return Value(record);
    }
    try {
        // The wait is handed to the key press instead of being slept here. An OutcomeError from it
        // brings its own outcome, which replaces the local record.
        pressShortcutKey(actingEnvironment(), key, modifiers, *waitTime);
    } catch (const OutcomeError& error) {
        return Value(error.outcome());
    } catch (const std::exception& error) {
        consoleLine(std::string("Error: ") + error.what());
        record->addMessage("An unknown error occured.");
        return Value(record);
    }
    record->addMessage("Success: Shortcut");
    record->setResult(OutcomeType::success);
    return Value(record);
}

// MARK: Click

std::optional<Value> ForegroundPrimitiveActions::click(const Dictionary& arguments) {
    auto record = OutcomeV2::make();
    llm::systemLog("Primitive action: click " + maskedArgumentsText(arguments, {}));
    ArgumentReader args(arguments, environment().resolveElement);
    // The first value_or covers a missing argument, the second a text that names no click type;
    // both end as a left click.
    const ClickType clickType =
        clickTypeFromString(args.text("clickType").value_or("left")).value_or(ClickType::left);
    const bool withCommand = args.boolean("withCommand").value_or(false);
    auto target = args.text("at");
    if (!target)
        target = args.text("");
    const auto waitTime = args.integer("waitTime");
    if (waitTime && *waitTime > kMaxWaitSeconds) {
        record->addMessage("Invalid wait time: at most " + std::to_string(kMaxWaitSeconds) + " seconds.");
        return Value(record);
    }
    // The move works on a copy with its own target and both waits switched off, because click does
    // its waiting after the press. Without this the waits would run twice. The other arguments,
    // confirmFunction among them, pass through to moveWithVision unchanged.
    Dictionary moveArguments = arguments;
    moveArguments.set(std::string("to"), Value(target.value_or("")));
    moveArguments.set(std::string("waitForLoadComplete"), Value(false));
    moveArguments.set(std::string("waitTime"), Value(0));

    auto moved = moveWithVision(moveArguments);
    const OutcomePtr* moveRecord = moved ? moved->get<OutcomePtr>() : nullptr;
    // Covers no value, a value that is not an outcome, and an empty outcome pointer, so the
    // dereference below is valid.
    if (!moveRecord || !*moveRecord) {
        record->addMessage("Moving to element failed");
        return Value(record);
    }
    // The record now holds the result of the move; the path without an approval function tests it
    // before pressing.
    record->copy(**moveRecord);
    sharedScreenManager().checkScreenChange(actingEnvironment());

    // Read back after the move, so the hit test, the confirmation and the click all use the point
    // where the pointer really is.
    const Point pointer = cgGetMouseLocation(actingEnvironment());
    // With an approval function this method sends no click: the person does it, and their answer
    // decides the result. Click type and command key play no part on this path, and the result of
    // the move is not tested.
    if (const ApprovalFunction* approve = ApprovalFunction::from(arguments.find("confirmFunction"))) {
        // The person approving is shown the frame of what lies under the pointer.
        std::optional<platform::Rect> rectangle;
        if (auto hit = SystemWideElement::of(actingEnvironment())
                           .elementAtPosition(float(pointer.x), float(pointer.y));
            hit && *hit)
            rectangle = (*hit)->frame();
        const OutcomeType answer =
            (*approve)("Click at the current cursor location, then I will continue", rectangle, false);
        if (answer != OutcomeType::success) {
            record->addMessage("Click returns non-successful outcome: " + std::string(caseName(answer)) +
                               ", aborting.");
            record->setResult(answer);
            return Value(record);
        }
        record->addMessage("User successfully assisted clicking.");
        waitForLoadCompleteIfRequested(arguments);
        // Waits of 0 or less are skipped here, unlike in typing, where a given 0 counts as a wait.
        if (waitTime && *waitTime >= 1) {
            record->addMessage("Sleeping for " + std::to_string(*waitTime) + " after click.");
            if (!sleepSeconds(*waitTime)) {
                record->setResult(OutcomeType::canceled);
                return Value(record);
            }
        }
        record->setResult(OutcomeType::success);
        return Value(record);
    }

    if (record->result() != OutcomeType::success)
        return Value(record);
    // The move may have taken a while, so cancellation is tested again just before the press.
    if (cancelled()) {
        record->setResult(OutcomeType::canceled);
        record->addMessage("Click canceled: the user took over.");
        return Value(record);
    }
    // The application tells that it handled the press by an event (focus, text, a shown or pressed
    // element) or by what it draws around the press point; the guard bounds a press it handles
    // without either. Watched through the element pressed: a page's events come from the process
    // that draws it.
    std::optional<UIElement> grounded = args.element("element");
    // The element argument comes first, then the one kept in movedTo_. That member is copied under
    // the mutex, and the lock is released at the end of the block, so it is not held during the
    // press and the wait for its confirmation.
    if (!grounded) {
        std::lock_guard lock(mutex_);
        grounded = movedTo_;
    }
    PressConfirmation confirmation(actingEnvironment(),
                                   pressedElement(actingEnvironment(), grounded, pointer), pointer);
    // Must run before clickMouse: the signs are changes caused by the press, so the state to
    // compare with has to be taken first.
    confirmation.beforePress();
    const bool clicked = clickMouse(actingEnvironment(), pointer, clickType, withCommand);
    if (clicked) {
        // The sign is only logged. A press without confirmation still counts as clicked; this wait
        // merely gives the application time to handle it.
        const auto sign = confirmation.wait(kPressHandledDeadline, kPressMomentWithoutEvents,
                                            actingEnvironment().runToken());
        llm::systemLog(std::string("The press was ") + pressSignText(sign));
    }
    if (!clicked) {
        record->addMessage("Unable to click at element.");
        record->setResult(OutcomeType::failure);
        return Value(record);
    }
    bool waited = waitForLoadCompleteIfRequested(arguments);
    if (waitTime && *waitTime >= 1) {
        record->addMessage("Sleeping for " + std::to_string(*waitTime) + " after click.");
        if (!sleepSeconds(*waitTime)) {
            record->setResult(OutcomeType::canceled);
            return Value(record);
        }
        waited = true;
    }
    // Following a link often loads a page, so the window is left to settle unless a wait was
    // already made. Only the element argument is looked at, so a click grounded through movedTo_
    // alone does not get this wait.
    if (auto element = args.element("element"); element && !waited && element->role() == "AXLink") {
        waitForElementCountToSettle();
        llm::systemLog("Waited after clicking on an AXLink");
    }
    // Placed after the waits, so that the check covers what the click brought about.
    sharedScreenManager().checkScreenChange(actingEnvironment());
    record->addMessage("Clicking at element is successful.");
    record->setResult(OutcomeType::success);
    return Value(record);
}

} // namespace kv::agent
