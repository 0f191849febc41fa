#pragma once
// Two value records that summarise what the screen shows in a form a model or a test can compare
// (Observation: front application, address, selected tab, buttons and four state flags; PartialState:
// address, page title, front application and pivotal elements), with their JSON forms; the comparison
// of expected screen states with the tree; and the wait for a page to finish loading.

#include "agent/Perception/StateChecks.h"
#include "agent/element/UIElement.h"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

struct Observation {
    std::string frontmostAppName;
    std::optional<std::string> browserURL;
    std::optional<std::string> selectedTabName;
    std::vector<std::string> buttons;
    std::vector<std::string> identifierElementDescriptions;
    bool containsLogin = false;
    bool containsReplaceFileConfirmation = false;
    bool isBrowserPDF = false;
    bool containsIdentifierElements = false;

    // Reads the live screen: the front application, its address when it is the default browser, the
    // selected tab and buttons of its focused window, and the login, replace-file and PDF checks.
    static Observation current(const AgentEnvironment& environment);

    // Compact JSON with "/" escaped; absent values leave their keys out.
    std::optional<std::string> toJSON() const;
    nlohmann::ordered_json toJson() const;
    // Fails when a required key is missing or has the wrong type.
    static std::expected<Observation, std::string> fromJSON(std::string_view text);

    // Compares front application, selected tab, buttons and the three check flags only.
    friend bool operator==(const Observation& a, const Observation& b);

    struct CheckResults {
        bool allMatch = false;
        std::vector<StateCheckProtocol> failedChecks;
    };
    // The registered checks named in `expected`, walked from the start element and compared.
    static CheckResults runChecks(const std::map<std::string, bool>& expected, const UIElement& startingAt);
    static std::map<std::string, bool> traverseAXTreeWithChecks(const std::vector<StateCheckProtocol>& checks,
                                                                const UIElement& startingAt);
};

struct PartialState {
    std::optional<std::string> browserURL;
    std::optional<std::string> browserPageTitle;
    std::string frontmostApp;
    std::vector<std::string> pivotalElements;

    nlohmann::ordered_json toJson() const;
    static std::expected<PartialState, std::string> fromJSON(std::string_view text);
    // The address under "url" (JSON says "browserURL").
    nlohmann::ordered_json toDict() const;
    friend bool operator==(const PartialState&, const PartialState&) = default;
};

// The text holds a decimal digit and no line break (the whole-text pattern ".*\d+.*").
bool containsNumbers(const std::string& str);
// inner lies within outer; touching edges count.
bool isCovered(const Rect& inner, const Rect& outer);

// Opens the named application (through the environment's openApplication) and returns its
// application element; without a name, or when that fails, the front application (else the first
// running one).
std::optional<UIElement> openApplicationByAppName(const AgentEnvironment& environment,
                                                  const std::optional<std::string>& name);

// Waits until the application reports a finished page load ("AXLoadComplete"), at most 150 turns of
// 0.1 s (15 s); true when the notification came.
bool attachObserver(const UIElement& app);

} // namespace kv::agent
