#include "agent/Perception/Observation.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/BrowserChecks.h"
#include "agent/Utilities/RegularExpression.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/GroundingServices.h"
#include "llm/Log.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>

namespace kv::agent {
namespace {

using llm::printLine;
using OrderedJson = nlohmann::ordered_json;

std::string escapedSlashes(std::string text) {
    return replaceAll(std::move(text), "/", "\\/");
}

template <class T> std::expected<T, std::string> required(const nlohmann::json& j, const char* key) {
    if (!j.contains(key))
        return std::unexpected(std::string("keyNotFound: ") + key);
    try {
        return j.at(key).get<T>();
    } catch (const std::exception& e) {
        return std::unexpected(std::string("typeMismatch: ") + key);
    }
}

std::expected<std::optional<std::string>, std::string> optionalTextField(const nlohmann::json& j,
                                                                         const char* key) {
    if (!j.contains(key) || j.at(key).is_null())
        return std::optional<std::string>{};
    if (!j.at(key).is_string())
        return std::unexpected(std::string("typeMismatch: ") + key);
    return std::optional<std::string>(j.at(key).get<std::string>());
}

std::expected<nlohmann::json, std::string> parseObject(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::unexpected(std::string("dataCorrupted"));
    return j;
}

} // namespace

nlohmann::ordered_json Observation::toJson() const {
    OrderedJson j;
    j["frontmostAppName"] = frontmostAppName;
    if (browserURL)
        j["browserURL"] = *browserURL;
    if (selectedTabName)
        j["selectedTabName"] = *selectedTabName;
    j["buttons"] = buttons;
    j["identifierElementDescriptions"] = identifierElementDescriptions;
    j["containsLogin"] = containsLogin;
    j["containsReplaceFileConfirmation"] = containsReplaceFileConfirmation;
    j["isBrowserPDF"] = isBrowserPDF;
    j["containsIdentifierElements"] = containsIdentifierElements;
    return j;
}

std::optional<std::string> Observation::toJSON() const {
    try {
        return escapedSlashes(toJson().dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // text that is not UTF-8
    }
}

std::expected<Observation, std::string> Observation::fromJSON(std::string_view text) {
    auto j = parseObject(text);
    if (!j)
        return std::unexpected(j.error());
    Observation o;
    auto name = required<std::string>(*j, "frontmostAppName");
    auto buttons = required<std::vector<std::string>>(*j, "buttons");
    auto identifiers = required<std::vector<std::string>>(*j, "identifierElementDescriptions");
    auto login = required<bool>(*j, "containsLogin");
    auto replace = required<bool>(*j, "containsReplaceFileConfirmation");
    auto pdf = required<bool>(*j, "isBrowserPDF");
    auto identifierFlag = required<bool>(*j, "containsIdentifierElements");
    auto url = optionalTextField(*j, "browserURL");
    auto tab = optionalTextField(*j, "selectedTabName");
    for (const std::string* error :
         {name ? nullptr : &name.error(), buttons ? nullptr : &buttons.error(),
          identifiers ? nullptr : &identifiers.error(), login ? nullptr : &login.error(),
          replace ? nullptr : &replace.error(), pdf ? nullptr : &pdf.error(),
          identifierFlag ? nullptr : &identifierFlag.error(), url ? nullptr : &url.error(),
          tab ? nullptr : &tab.error()}) {
        if (error)
            return std::unexpected(*error);
    }
    o.frontmostAppName = *name;
    o.browserURL = *url;
    o.selectedTabName = *tab;
    o.buttons = *buttons;
    o.identifierElementDescriptions = *identifiers;
    o.containsLogin = *login;
    o.containsReplaceFileConfirmation = *replace;
    o.isBrowserPDF = *pdf;
    o.containsIdentifierElements = *identifierFlag;
    return o;
}

bool operator==(const Observation& a, const Observation& b) {
    return a.frontmostAppName == b.frontmostAppName && a.selectedTabName == b.selectedTabName &&
           a.buttons == b.buttons && a.containsLogin == b.containsLogin &&
           a.containsReplaceFileConfirmation == b.containsReplaceFileConfirmation &&
           a.isBrowserPDF == b.isBrowserPDF;
}

Observation Observation::current(const AgentEnvironment& environment) {
    Observation o;
    auto front = workspace(environment)->frontmostApplication();
    if (front && front->localizedName)
        o.frontmostAppName = *front->localizedName;
    if (currentAppIsBrowser(environment))
        o.browserURL = Kevolax::getCurrentAppAndURL(environment).url;
    auto grounding = groundingServices(environment);
    if (auto tabs = Kevolax::getSelectedTabs(environment); !tabs.empty())
        o.selectedTabName = grounding->getDescriptionFromElement(tabs.front(), {});
    for (const auto& button : Kevolax::getAllElementsByRole(environment, Role::button)) {
        std::string text = grounding->getDescriptionFromElement(button, {});
        if (auto ancestors = grounding->describeAncestorsInNaturalLanguage(button);
            ancestors && !ancestors->empty())
            text += " " + *ancestors;
        if (!text.empty() && !containsNumbers(text))
            o.buttons.push_back(text);
    }
    if (auto app = front ? Application::fromRunningApplication(environment, *front) : std::nullopt) {
        auto results = traverseAXTreeWithChecks(stateChecks(), *app);
        o.containsLogin = results[ContainsLogin::name];
        o.containsReplaceFileConfirmation = results[ContainsReplaceFileConfirmation::name];
        o.isBrowserPDF = results[IsBrowserPDF::name];
    }
    return o;
}

std::map<std::string, bool>
Observation::traverseAXTreeWithChecks(const std::vector<StateCheckProtocol>& checks,
                                      const UIElement& startingAt) {
    return agent::traverseAXTreeWithChecks(checks, startingAt);
}

Observation::CheckResults Observation::runChecks(const std::map<std::string, bool>& expected,
                                                 const UIElement& startingAt) {
    std::vector<StateCheckProtocol> selected;
    for (const auto& [name, value] : expected) {
        for (const auto& check : stateChecks()) {
            if (check.name == name) {
                selected.push_back(check);
                break;
            }
        }
    }
    auto results = traverseAXTreeWithChecks(selected, startingAt);
    bool keysMatch = results.size() == expected.size();
    for (const auto& [name, value] : expected)
        keysMatch = keysMatch && results.count(name);
    bool valuesMatch = true;
    CheckResults out;
    for (const auto& [name, value] : results) {
        auto it = expected.find(name);
        valuesMatch = valuesMatch && it != expected.end() && it->second == value;
    }
    for (const auto& check : selected) {
        auto result = results.find(check.name);
        auto wanted = expected.find(check.name);
        if (result != results.end() && wanted != expected.end() && result->second != wanted->second)
            out.failedChecks.push_back(check);
    }
    out.allMatch = keysMatch && valuesMatch;
    return out;
}

nlohmann::ordered_json PartialState::toJson() const {
    OrderedJson j;
    if (browserURL)
        j["browserURL"] = *browserURL;
    if (browserPageTitle)
        j["browserPageTitle"] = *browserPageTitle;
    j["frontmostApp"] = frontmostApp;
    j["pivotalElements"] = pivotalElements;
    return j;
}

std::expected<PartialState, std::string> PartialState::fromJSON(std::string_view text) {
    auto j = parseObject(text);
    if (!j)
        return std::unexpected(j.error());
    auto app = required<std::string>(*j, "frontmostApp");
    auto pivotal = required<std::vector<std::string>>(*j, "pivotalElements");
    auto url = optionalTextField(*j, "browserURL");
    auto title = optionalTextField(*j, "browserPageTitle");
    if (!app)
        return std::unexpected(app.error());
    if (!pivotal)
        return std::unexpected(pivotal.error());
    if (!url)
        return std::unexpected(url.error());
    if (!title)
        return std::unexpected(title.error());
    return PartialState{*url, *title, *app, *pivotal};
}

nlohmann::ordered_json PartialState::toDict() const {
    OrderedJson j;
    if (browserURL)
        j["url"] = *browserURL;
    if (browserPageTitle)
        j["browserPageTitle"] = *browserPageTitle;
    j["frontmostApp"] = frontmostApp;
    j["pivotalElements"] = pivotalElements;
    return j;
}

bool containsNumbers(const std::string& str) {
    for (std::string_view lineBreak : {"\n", "\r", "\u0085", "\u2028", "\u2029"}) {
        if (str.find(lineBreak) != std::string::npos)
            return false;
    }
    return regexMatches("\\d", str, RegexCase::sensitive);
}

bool isCovered(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
}

std::optional<UIElement> openApplicationByAppName(const AgentEnvironment& environment,
                                                  const std::optional<std::string>& name) {
    auto firstRunning = [&]() -> std::optional<UIElement> {
        for (const auto& app : workspace(environment)->runningApplications()) {
            if (auto element = Application::fromRunningApplication(environment, app))
                return element;
        }
        return std::nullopt;
    };
    auto fallback = [&]() -> std::optional<UIElement> {
        if (auto front = Kevolax::getFrontmostAppElement(environment))
            return front;
        return firstRunning();
    };
    if (!name)
        return fallback();
    const auto open = environment.openApplication;
    if (auto opened = open ? open(*name) : std::nullopt) {
        if (auto element = Application::fromPid(environment, opened->pid))
            return element;
        return firstRunning();
    }
    printLine("Error getting application");
    return fallback();
}

bool attachObserver(const UIElement& app) {
    auto pid = app.pid();
    if (!pid) {
        printLine("Failed to get the application's process ID");
        return false;
    }
    struct Flags {
        std::atomic<bool> loaded{false};
        std::atomic<bool> notified{false};
    };
    auto flags = std::make_shared<Flags>();
    auto id = app.backend().addNotification(
        app.node(), "AXLoadComplete", [flags](const platform::NodeHandle&, std::string_view notification) {
            if (notification != "AXLoadComplete")
                return;
            printLine("Application loaded completely.");
            flags->loaded = true;
            flags->notified = true;
        });
    if (!id) {
        printLine("Failed to add loadComplete notification: " + platform::toString(id.error()) +
                  " (process " + std::to_string(*pid) + ")");
        return false;
    }
    auto clock = app.environment().clock;
    const auto start = clock->now();
    for (int turn = 1; !flags->loaded; ++turn) {
        clock->sleep(std::chrono::milliseconds(100));
        if (turn > 149 || clock->secondsSince(start) >= 15.0) {
            printLine("force takeoff");
            flags->loaded = true;
        }
    }
    app.backend().removeNotification(*id);
    return flags->notified;
}

} // namespace kv::agent
