/*
 * Loads the provider keys, keeps them in step with the secret store, and watches whether
 * accessibility is granted. At construction each key is taken from the settings file or the secret
 * store, registered for redaction and put in the map. Then the polling timer starts if onboarding
 * is unfinished, and a first check is queued. Timer ticks and check answers reach the object
 * through a weak handle, so they do nothing once it is gone.
 */
#include "app/services/GlobalVariables.h"

#include "app/services/Logger.h"
#include "llm/Redaction.h"
#include "platform/core/MainActor.h"

#include <glib.h>

namespace kv::app {
namespace {

constexpr guint kPollingIntervalMs = 1000;

using WeakSelf = std::weak_ptr<GlobalVariables*>;

// Stores the key, or removes it when it is empty.
std::expected<void, platform::SecretError> keep(platform::SecretStore& secrets, const std::string& account,
                                                const std::string& key) {
    if (!key.empty())
        return secrets.store(account, key);
    if (auto cleared = secrets.clear(account); !cleared)
        return std::unexpected(cleared.error());
    return {};
}

gboolean onPollingTick(gpointer data) {
    // The handle owns only a pointer to the object, not the object itself: locking it shows that
    // the object still exists but does not prolong its life. That is enough because ticks and
    // destruction share the main thread.
    if (auto self = static_cast<WeakSelf*>(data)->lock())
        (*self)->refreshAccessibilityAccess();
    return G_SOURCE_CONTINUE;
}

// GLib calls this when the timer source is destroyed, which frees the handle allocated for it.
void deleteWeakSelf(gpointer data) {
    delete static_cast<WeakSelf*>(data);
}

} // namespace

GlobalVariables::GlobalVariables(platform::Settings& settings, platform::SecretStore& secrets,
                                 AccessibilityTrustCheck trustCheck)
    : settings_(settings), secrets_(secrets), trustCheck_(std::move(trustCheck)),
      self_(std::make_shared<GlobalVariables*>(this)) {
    migrateAndReadKeys();
    startAccessibilityPolling();
    // Posted, not called directly, so the check runs after construction. When onboarding is
    // finished no timer starts, and this is the one check the constructor arranges.
    platform::MainActor::post([weak = WeakSelf(self_)] {
        if (auto self = weak.lock())
            (*self)->refreshAccessibilityAccess();
    });
}

GlobalVariables::~GlobalVariables() {
    stopPolling();
}

// A key found in the settings file goes to the secret store and leaves the file; if the secret
// store cannot take it, it stays in the file (rather than being lost) and is used from there.
void GlobalVariables::migrateAndReadKeys() {
    for (const auto& [provider, settingName] : providerKeys) {
        const std::string account(settingName);
        std::string key;
        // A key in the file wins over one in the secret store and replaces it; an empty text in
        // the file clears the stored key.
        if (auto inFile = settings_.string(settingName)) {
            key = *inFile;
            if (auto stored = keep(secrets_, account, key)) {
                // Removed only after the store has accepted the key, so a failure cannot lose it.
                settings_.remove(settingName);
                Logger::info("Moved the", provider, "key from the settings file to the secret store");
            } else {
                Logger::warn("The", provider,
                             "key stays in the settings file:", platform::toString(stored.error()));
            }
        } else if (auto secret = secrets_.lookup(account); secret && *secret) {
            // The first star unwraps the lookup's result, the second the optional key inside it.
            key = **secret;
        } else if (!secret) {
            Logger::warn("The", provider, "key could not be read:", platform::toString(secret.error()));
        }
        // Must come before the move below, which leaves key without a defined value. The map entry
        // is written even when no key was found, so each provider has one.
        llm::registerSecretForRedaction(key);
        modelKeyMap[std::string(provider)] = std::move(key);
    }
    settings_.flush();
}

std::expected<void, platform::SecretError> GlobalVariables::setModelKey(std::string_view provider,
                                                                        const std::string& key) {
    for (const auto& entry : providerKeys) {
        if (entry.provider != provider)
            continue;
        // Registered before the attempt to store it, so a key that the store refuses is covered
        // too.
        llm::registerSecretForRedaction(key);
        auto kept = keep(secrets_, std::string(entry.settingName), key);
        if (kept)
            modelKeyMap[std::string(provider)] = key;
        return kept;
    }
    // An unknown provider is reported as a failure and changes nothing.
    return std::unexpected(platform::SecretError::operationFailed);
}

std::optional<std::string> GlobalVariables::storedKey(std::string_view provider,
                                                      const platform::Settings& settings,
                                                      platform::SecretStore& secrets) {
    for (const auto& entry : providerKeys) {
        if (entry.provider != provider)
            continue;
        const std::string account(entry.settingName);
        auto secret = secrets.lookup(account);
        // An empty secret counts as none, so the search goes on in the settings file, as it does
        // after a failed lookup.
        if (secret && *secret && !(*secret)->empty()) {
            llm::registerSecretForRedaction(**secret);
            return **secret;
        }
        if (!secret)
            Logger::warn("The", provider, "key could not be read:", platform::toString(secret.error()));
        auto inFile = settings.string(entry.settingName);
        if (!inFile || inFile->empty())
            return std::nullopt;
        llm::registerSecretForRedaction(*inFile);
        return inFile;
    }
    return std::nullopt;
}

bool GlobalVariables::onboardingFinished() const {
    return settings_.boolean(onboardingFinishedKey).value_or(false);
}

// Writes the setting only; a running timer goes on until startAccessibilityPolling() is called
// again or the object is destroyed.
void GlobalVariables::setOnboardingFinished(bool finished) {
    settings_.set(onboardingFinishedKey, finished);
}

void GlobalVariables::stopPolling() {
    // 0 is not a valid source id and must not reach GLib. Resetting the field afterwards keeps a
    // second stop from removing the same id twice.
    if (timer_ != 0)
        g_source_remove(timer_);
    timer_ = 0;
}

void GlobalVariables::startAccessibilityPolling() {
    const bool finished = onboardingFinished();
    stopPolling();
    if (finished)
        return;
    // The source owns the new handle and passes it to deleteWeakSelf when it is removed.
    timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kPollingIntervalMs, onPollingTick, new WeakSelf(self_),
                                deleteWeakSelf);
}

void GlobalVariables::refreshAccessibilityAccess() {
    // The answer may come later, even after destruction, so the callback captures the weak handle
    // and not this.
    trustCheck_([weak = WeakSelf(self_)](bool trusted) {
        if (auto self = weak.lock())
            (*self)->hasAccessibilityAccess.set(trusted);
    });
}

} // namespace kv::app
