#pragma once
// The switches that decide which agents run and how. Twenty-one are persisted in the settings store
// under keys equal to their property names (Booleans and integers as such, enumerations as their raw
// values) and read from the store on every access: a switch never written reads as its default, and
// reading it writes nothing. A stored value of the wrong JSON type, or a text that is no raw value
// of the switch's enumeration (say "GPT-4o"), reads as the default and stays in the file until the
// switch is next written.
//
// Three values live in memory only: latestVersion and isTestMode are published values; adminTestEnv
// is not, and its setter posts "adminTestEnvChanged" with the new TestEnvironment every time, even
// for an unchanged value.
//
// One instance per program (the composition root makes it); written on the main thread.

#include "app/services/AgentOptions.h"
#include "app/services/HTMLSelectionType.h"
#include "app/services/NotificationCenter.h"
#include "app/services/PlannerModel.h"
#include "app/services/TestEnvironment.h"
#include "platform/core/Published.h"
#include "platform/settings/Settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::app {

// One persisted switch: its key and the value it reads as when absent or unreadable.
template <class T> struct AgentSwitch {
    std::string_view key;
    T fallback;
};

namespace agent_switches {
inline constexpr AgentSwitch<bool> isSystem1Enabled{"isSystem1Enabled", true};
inline constexpr AgentSwitch<bool> isSystem2Enabled{"isSystem2Enabled", true};
inline constexpr AgentSwitch<bool> allowSubtasks{"allowSubtasks", false};
inline constexpr AgentSwitch<bool> use2LevelPlanner{"use2LevelPlanner", false};
inline constexpr AgentSwitch<std::int64_t> maxParallelism{"maxParallelism", 5};
inline constexpr AgentSwitch<bool> recordAgentPerform{"recordAgentPerform", false};
inline constexpr AgentSwitch<std::int64_t> adminActionWaitMicroseconds{"adminActionWaitMicroseconds", 500000};
inline constexpr AgentSwitch<bool> adminAllowForegroundControl{"adminAllowForegroundControl", false};
inline constexpr AgentSwitch<bool> adminForceSubtabToFront{"adminForceSubtabToFront", false};
inline constexpr AgentSwitch<HTMLSelectionType> adminHTMLSelectionType{"adminHTMLSelectionType",
                                                                       HTMLSelectionType::all};
inline constexpr AgentSwitch<bool> adminKnowledgeRetrievalEnabled{"adminKnowledgeRetrievalEnabled", true};
inline constexpr AgentSwitch<std::int64_t> adminMaxSteps{"adminMaxSteps", 200};
inline constexpr AgentSwitch<PlannerModel> adminPlannerModel{"adminPlannerModel",
                                                             PlannerModel::claude35Sonnet};
inline constexpr AgentSwitch<bool> adminSeparatePlanningFromGrounding{"adminSeparatePlanningFromGrounding",
                                                                      false};
inline constexpr AgentSwitch<System1AgentOption> adminSystem1Option{"adminSystem1Option",
                                                                    System1AgentOption::gemini2flash};
inline constexpr AgentSwitch<System2AgentOption> adminSystem2Option{"adminSystem2Option",
                                                                    System2AgentOption::orvane};
inline constexpr AgentSwitch<std::int64_t> adminThinkingBudget{"adminThinkingBudget", -1};
inline constexpr AgentSwitch<bool> adminVerifierEnabled{"adminVerifierEnabled", true};
inline constexpr AgentSwitch<bool> adminVisionEnabled{"adminVisionEnabled", true};
inline constexpr AgentSwitch<bool> adminVisionOnlyAgent{"adminVisionOnlyAgent", false};
inline constexpr AgentSwitch<bool> adminAllowReplan{"adminAllowReplan", true};
} // namespace agent_switches

class AgentSettings {
public:
    explicit AgentSettings(platform::Settings& store,
                           NotificationCenter& notifications = NotificationCenter::shared());
    AgentSettings(const AgentSettings&) = delete;
    AgentSettings& operator=(const AgentSettings&) = delete;

    // Any switch by its descriptor (agent_switches).
    bool read(const AgentSwitch<bool>& s) const;
    std::int64_t read(const AgentSwitch<std::int64_t>& s) const;
    template <class E> E read(const AgentSwitch<E>& s) const {
        const auto text = store_.string(s.key);
        return text ? fromRawValue<E>(*text).value_or(s.fallback) : s.fallback;
    }
    void write(const AgentSwitch<bool>& s, bool value);
    void write(const AgentSwitch<std::int64_t>& s, std::int64_t value);
    template <class E> void write(const AgentSwitch<E>& s, E value) {
        store_.set(s.key, std::string(rawValue(value)));
    }

    // Calls fn on the main thread with the switch's value whenever its stored value changes.
    template <class T>
    [[nodiscard]] platform::Settings::Observation observe(const AgentSwitch<T>& s,
                                                          std::function<void(T)> fn) {
        return store_.observe(std::string(s.key),
                              [this, s, fn = std::move(fn)](const auto&) { fn(read(s)); });
    }

    bool isSystem1Enabled() const { return read(agent_switches::isSystem1Enabled); }
    void setIsSystem1Enabled(bool v) { write(agent_switches::isSystem1Enabled, v); }
    bool isSystem2Enabled() const { return read(agent_switches::isSystem2Enabled); }
    void setIsSystem2Enabled(bool v) { write(agent_switches::isSystem2Enabled, v); }
    bool allowSubtasks() const { return read(agent_switches::allowSubtasks); }
    void setAllowSubtasks(bool v) { write(agent_switches::allowSubtasks, v); }
    bool use2LevelPlanner() const { return read(agent_switches::use2LevelPlanner); }
    void setUse2LevelPlanner(bool v) { write(agent_switches::use2LevelPlanner, v); }
    std::int64_t maxParallelism() const { return read(agent_switches::maxParallelism); }
    void setMaxParallelism(std::int64_t v) { write(agent_switches::maxParallelism, v); }
    bool recordAgentPerform() const { return read(agent_switches::recordAgentPerform); }
    // Stores the value; turning it on reports the screen-capture permission on standard output.
    void setRecordAgentPerform(bool v);
    std::int64_t adminActionWaitMicroseconds() const {
        return read(agent_switches::adminActionWaitMicroseconds);
    }
    void setAdminActionWaitMicroseconds(std::int64_t v) {
        write(agent_switches::adminActionWaitMicroseconds, v);
    }
    bool adminAllowForegroundControl() const { return read(agent_switches::adminAllowForegroundControl); }
    void setAdminAllowForegroundControl(bool v) { write(agent_switches::adminAllowForegroundControl, v); }
    bool adminForceSubtabToFront() const { return read(agent_switches::adminForceSubtabToFront); }
    void setAdminForceSubtabToFront(bool v) { write(agent_switches::adminForceSubtabToFront, v); }
    HTMLSelectionType adminHTMLSelectionType() const { return read(agent_switches::adminHTMLSelectionType); }
    void setAdminHTMLSelectionType(HTMLSelectionType v) { write(agent_switches::adminHTMLSelectionType, v); }
    bool adminKnowledgeRetrievalEnabled() const {
        return read(agent_switches::adminKnowledgeRetrievalEnabled);
    }
    void setAdminKnowledgeRetrievalEnabled(bool v) {
        write(agent_switches::adminKnowledgeRetrievalEnabled, v);
    }
    std::int64_t adminMaxSteps() const { return read(agent_switches::adminMaxSteps); }
    void setAdminMaxSteps(std::int64_t v) { write(agent_switches::adminMaxSteps, v); }
    PlannerModel adminPlannerModel() const { return read(agent_switches::adminPlannerModel); }
    void setAdminPlannerModel(PlannerModel v) { write(agent_switches::adminPlannerModel, v); }
    bool adminSeparatePlanningFromGrounding() const {
        return read(agent_switches::adminSeparatePlanningFromGrounding);
    }
    void setAdminSeparatePlanningFromGrounding(bool v) {
        write(agent_switches::adminSeparatePlanningFromGrounding, v);
    }
    System1AgentOption adminSystem1Option() const { return read(agent_switches::adminSystem1Option); }
    void setAdminSystem1Option(System1AgentOption v) { write(agent_switches::adminSystem1Option, v); }
    System2AgentOption adminSystem2Option() const { return read(agent_switches::adminSystem2Option); }
    void setAdminSystem2Option(System2AgentOption v) { write(agent_switches::adminSystem2Option, v); }
    std::int64_t adminThinkingBudget() const { return read(agent_switches::adminThinkingBudget); }
    void setAdminThinkingBudget(std::int64_t v) { write(agent_switches::adminThinkingBudget, v); }
    bool adminVerifierEnabled() const { return read(agent_switches::adminVerifierEnabled); }
    void setAdminVerifierEnabled(bool v) { write(agent_switches::adminVerifierEnabled, v); }
    bool adminVisionEnabled() const { return read(agent_switches::adminVisionEnabled); }
    void setAdminVisionEnabled(bool v) { write(agent_switches::adminVisionEnabled, v); }
    bool adminVisionOnlyAgent() const { return read(agent_switches::adminVisionOnlyAgent); }
    void setAdminVisionOnlyAgent(bool v) { write(agent_switches::adminVisionOnlyAgent, v); }
    bool adminAllowReplan() const { return read(agent_switches::adminAllowReplan); }
    void setAdminAllowReplan(bool v) { write(agent_switches::adminAllowReplan, v); }

    // In memory only.
    platform::Published<std::string> latestVersion{""};
    platform::Published<bool> isTestMode{false};
    TestEnvironment adminTestEnv() const { return adminTestEnv_; }
    // Stores the environment, then posts "adminTestEnvChanged" with it (also when unchanged).
    void setAdminTestEnv(TestEnvironment environment);

    static constexpr std::string_view testEnvChangedNotification = "adminTestEnvChanged";

private:
    platform::Settings& store_;
    NotificationCenter& notifications_;
    TestEnvironment adminTestEnv_ = TestEnvironment::production;
};

} // namespace kv::app
