#pragma once
// State that belongs to the whole application: the user's own provider keys, the first-run
// onboarding, whether the desktop lets assistive technologies in, and two interface flags.
//
// Provider keys live in the secret store (account = the key's settings name, "openAIKey" and so on),
// never in the settings file: a key an older version left in the file is moved to the secret store
// at construction and removed from the file (kept there only while the secret store refuses it).
// modelKeyMap always holds the four providers, with the empty text for a key not given.
//
// While onboarding is unfinished, the accessibility trust is checked once a second on the main loop,
// so the permission page follows as soon as it is granted. The timer holds this object weakly: a
// tick or a check answer arriving after the object went does nothing.
//
// Main thread only; one instance per program (the composition root makes it).

#include "platform/core/Published.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kv::app {

// Asks whether the process may use accessibility and calls back with the answer on the main thread.
using AccessibilityTrustCheck = std::function<void(std::function<void(bool)>)>;

class GlobalVariables {
public:
    enum class OnboardingPage { intro, permissions, signin };

    struct ProviderKey {
        std::string_view provider;    // the modelKeyMap key
        std::string_view settingName; // where the key was once kept, and its secret-store account
    };
    static constexpr ProviderKey providerKeys[] = {
        {"anthropic", "anthropicKey"},
        {"google", "geminiKey"},
        {"openai", "openAIKey"},
        {"kevolta", "kevoltaKey"},
    };
    static constexpr std::string_view onboardingFinishedKey = "onboardingFinished";

    // Moves provider keys out of the settings file, reads the four keys, starts the trust polling
    // (unless onboarding is finished) and queues a first trust check on the main loop.
    GlobalVariables(platform::Settings& settings, platform::SecretStore& secrets,
                    AccessibilityTrustCheck trustCheck);
    ~GlobalVariables();
    GlobalVariables(const GlobalVariables&) = delete;
    GlobalVariables& operator=(const GlobalVariables&) = delete;

    // The Anthropic key typed in the settings sheet: kept in memory only, empty at every start.
    std::string anthropicKey;
    std::map<std::string, std::string, std::less<>> modelKeyMap;
    // Stores an edited provider key in the secret store (the empty text removes it), then in
    // modelKeyMap: a key the secret store refuses is not shown as kept.
    std::expected<void, platform::SecretError> setModelKey(std::string_view provider, const std::string& key);

    // The stored key of a provider (a modelKeyMap key): the secret store's, else the settings file's,
    // where a key stays while the secret store refuses it; none when neither holds one or the
    // provider is unknown. Any thread.
    static std::optional<std::string> storedKey(std::string_view provider, const platform::Settings& settings,
                                                platform::SecretStore& secrets);

    platform::Published<bool> disableWindowDrag{false};
    platform::Published<bool> onboardingEnabled{true};
    platform::Published<OnboardingPage> onboardingPage{OnboardingPage::intro};
    // Every check's answer is published, changed or not.
    platform::Published<bool> hasAccessibilityAccess{false, platform::Announce::always};

    bool onboardingFinished() const;
    void setOnboardingFinished(bool finished);

    // Stops the polling timer, then starts a new one (1 s) unless onboarding is finished.
    void startAccessibilityPolling();
    // Asks the trust check and publishes its answer in hasAccessibilityAccess.
    void refreshAccessibilityAccess();
    // The polling timer's main-loop source id, 0 when none runs.
    unsigned pollingTimer() const { return timer_; }

private:
    void migrateAndReadKeys();
    void stopPolling();

    platform::Settings& settings_;
    platform::SecretStore& secrets_;
    AccessibilityTrustCheck trustCheck_;
    unsigned timer_ = 0;
    // Handed weakly to the timer and to pending checks.
    std::shared_ptr<GlobalVariables*> self_;
};

} // namespace kv::app
