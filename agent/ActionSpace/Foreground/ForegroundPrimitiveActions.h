#pragma once
// The primitive controller for whatever application is in front: its 54-name table (the 35 names
// every controller offers plus its own, "Type" replacing the default one) and every primitive
// behind it. It reads the desktop through the accessibility tree and screenshots and acts on it
// with synthesised keyboard and pointer input, all through the process-wide devices.
//
// Primitives block their caller (waits, model calls, accessibility reads): call them on worker
// threads. Every wait is bounded and gives up when the run is cancelled (the environment's
// cancellation, the agent's isCancelling: the user took the pointer back); such a primitive reports
// "Canceled".
//
// Create sets with ForegroundPrimitiveActions::create (they must be owned by shared_ptr: every
// table action keeps its set alive).

#include "agent/ActionSpace/Agent.h"
#include "agent/ActionSpace/Foreground/ApprovalFunction.h"
#include "agent/ActionSpace/Foreground/ForegroundHooks.h"
#include "agent/ActionSpace/Foreground/ForegroundSupport.h"
#include "agent/ActionSpace/PrimeActionProtocol.h"
#include "agent/Kevolax/BoundingBox.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::llm {
class LLM;
}

namespace kv::agent {

std::string_view toString(TypingMethod method);
std::optional<TypingMethod> typingMethodFromString(std::string_view text);

// The notification that the open primitive's load wait listens for.
inline constexpr const char* kStateReadyNotification = "Agent.StateReady";

class ForegroundPrimitiveActions : public PrimeActionProtocol {
public:
    enum class PerceptionMode { fast, stable };

    static std::shared_ptr<ForegroundPrimitiveActions> create(PerceptionMode perceptionMode,
                                                              std::shared_ptr<kv::llm::LLM> languageModel,
                                                              AgentType generalAgentType,
                                                              ForegroundHooks hooks = {});
    // A set as the library makes one for a single call: fast, a new facade for the default
    // model, agent type Orvane.
    static std::shared_ptr<ForegroundPrimitiveActions> makeTemporary(const ForegroundHooks& hooks = {});

    ForegroundPrimitiveActions(PerceptionMode perceptionMode, std::shared_ptr<kv::llm::LLM> languageModel,
                               AgentType generalAgentType, ForegroundHooks hooks);

    // The 54 names, built anew on every read.
    PrimitiveTable primitives() override;

    // MARK: Fields
    std::string conceptText() const;
    void setConceptText(std::string value);
    PerceptionMode perceptionMode() const { return perceptionMode_; }
    std::shared_ptr<kv::llm::LLM> languageModel() const { return languageModel_; }
    AgentType generalAgentType() const { return generalAgentType_; }
    std::map<long long, BoundingBox> idToBoundingBox() const;
    void setIdToBoundingBox(std::map<long long, BoundingBox> boxes);
    std::optional<BoundingBox> foundBoxToScroll() const;
    const ForegroundHooks& hooks() const { return hooks_; }
    // The desktop the set acts on.
    const AgentEnvironment& actingEnvironment() const { return *hooks_.environment; }
    // The acting environment's clock.
    platform::Clock& actingClock() const { return *hooks_.environment->clock; }

    // MARK: Requirements of the primitive interface
    std::optional<Value> open(const Dictionary& arguments) override;
    std::optional<Value> type(const Dictionary& arguments) override;
    std::optional<Value> click(const Dictionary& arguments) override;
    std::optional<Value> respond(const Dictionary& arguments) override;
    std::optional<Value> conceptsExist(const Dictionary& arguments) override;
    std::optional<Value> getContent(const Dictionary& arguments) override;
    std::optional<Value> getElements(const Dictionary& arguments) override;
    std::optional<Value> llm(const Dictionary& arguments) override;
    std::optional<Value> saveScreenshot(const Dictionary& arguments) override;
    std::optional<Value> screenshotToClipboard(const Dictionary& arguments) override;
    std::optional<Value> waitForConcepts(const Dictionary& arguments) override;
    std::optional<Value> typing(const Dictionary& arguments, TypingMethod method) override;

    // MARK: Open and load waiting
    // Throws OutcomeError with the call's record on every failure.
    void openApplication(const std::optional<std::string>& app, const std::optional<std::string>& url,
                         bool waitForLoadComplete, long long waitTime);
    // Waits for the element count to settle when "waitForLoadComplete" is the Boolean true.
    bool waitForLoadCompleteIfRequested(const Dictionary& arguments);
    // True when four equal counts 0.1 s apart were seen; false after the 10 s bound or when
    // cancelled.
    bool waitForElementCountToSettle();

    // MARK: Typing
    std::optional<Value> robustTyping(const Dictionary& arguments);
    std::optional<Value> shortcut(const Dictionary& arguments);

    // MARK: Moves
    // The Move primitive: moveWithVision, and onto an item that opens a submenu, the wait until the
    // submenu shows, so that the next step finds its items.
    std::optional<Value> moveToRest(const Dictionary& arguments);
    std::optional<Value> moveWithVision(const Dictionary& arguments);
    std::shared_ptr<OutcomeV2> moveId(const Dictionary& arguments);
    std::shared_ptr<OutcomeV2> moveFast(const Dictionary& arguments);
    std::shared_ptr<OutcomeV2> moveStable(const Dictionary& arguments);
    OutcomeType moveMouseForScrolling(const BoundingBox& box);
    // The keyword move ("key"); no table name reaches it.
    std::optional<Value> move(const Dictionary& arguments);

    // MARK: Element queries
    std::optional<Value> getAttributeOfElement(const Dictionary& arguments);
    std::optional<Value> filter(const Dictionary& arguments);
    std::shared_ptr<OutcomeV2> filterElements(const std::vector<UIElement>& elements,
                                              const std::string& spatialRelation,
                                              const std::optional<UIElement>& anchorElement,
                                              const std::string& anchorConcept);
    std::optional<Value> checkStateOrWait(const Dictionary& arguments);

    // MARK: Reading and models
    // A text or a list of texts; throws OutcomeError when no root can be read.
    Value readCurrentPage(const std::string& inConcept, const std::optional<UIElement>& inElement,
                          const std::string& format);
    std::string summarizePageContent(const std::optional<std::string>& prompt);
    std::optional<Value> summarizePage(const Dictionary& arguments);
    std::optional<Value> summarizeOCR(const Dictionary& arguments);

    // MARK: Concepts
    void waitUntilConceptsFound(const std::vector<std::string>& concepts);

    // MARK: Spreadsheet, print, act
    std::optional<Value> getGoogleSheetColumns(const Dictionary& arguments);
    std::optional<Value> getGoogleSheetCellValue(const Dictionary& arguments);
    std::optional<Value> setGoogleSheetCellValue(const Dictionary& arguments);
    void printValue(const Value& value);
    std::optional<Value> print(const Dictionary& arguments);
    std::optional<Value> act(const Dictionary& arguments);

    // Registers elements handed to a program so that later calls can take them back.
    Value elementsValue(const std::vector<UIElement>& elements);
    Value elementValue_(const UIElement& element);

private:
    // The approval answer: success only when the function approved; no function approves.
    OutcomeType askApproval(const Dictionary& arguments, const std::string& request,
                            std::optional<platform::Rect> rectangle, bool flag, bool& asked);
    bool sleepSeconds(long long seconds);
    bool cancelled() const;
    // Runs a scan on the platform work queue with the run's token, keeping this set alive meanwhile.
    void scanInBackground(std::function<void(const platform::CancellationToken&)> scan);

    const PerceptionMode perceptionMode_;
    const std::shared_ptr<kv::llm::LLM> languageModel_;
    const AgentType generalAgentType_;
    const ForegroundHooks hooks_;

    mutable std::mutex mutex_;
    std::string conceptText_;
    std::map<long long, BoundingBox> idToBoundingBox_;
    std::optional<BoundingBox> foundBoxToScroll_;
    uint64_t moveStableGeneration_ = 0;
    // What the last move grounded and put the pointer on, if it was an element: a press that follows
    // watches it instead of asking again what lies under the pointer.
    std::optional<UIElement> movedTo_;

    friend struct ForegroundAccess;
};

std::string_view toString(ForegroundPrimitiveActions::PerceptionMode mode);
std::optional<ForegroundPrimitiveActions::PerceptionMode> perceptionModeFromString(std::string_view text);

// The two table entries that run on a fresh set of their own.
struct DeprecatedPrimitiveActions {
    // "ConceptExists": "concept" (text) -> conceptsExist of a new set with "concepts" = [concept].
    static std::optional<Value> conceptExists(const Dictionary& arguments, const ForegroundHooks& hooks = {});
    // "GetPageContent": the front window in the "json" format, whatever the arguments say.
    static std::optional<Value> getPageContent(const Dictionary& arguments,
                                               const ForegroundHooks& hooks = {});
};

} // namespace kv::agent
