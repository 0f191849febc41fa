#pragma once
// The model section's entries where the local back end reads them at its next request
// (backend/model/ModelSettings.h): the endpoint, the model name and the GGUF file in the settings
// store, the key in the secret store only, never in the settings file. A save is all or nothing: an
// endpoint that is no web address, or a key the secret store refuses, leaves every entry as it was.
// Any thread (the secret store may block on its service).

#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include <expected>
#include <optional>
#include <string>

namespace kv::app {

struct ModelSettingsEntries {
    std::string endpoint; // empty: none (a GGUF file is used)
    std::string name;
    std::string file; // a GGUF file's path; empty: none
    friend bool operator==(const ModelSettingsEntries&, const ModelSettingsEntries&) = default;
};

struct ModelSettingsSaveError {
    enum class Kind {
        badEndpoint, // not an http or https address
        keyRefused,  // the secret store did not take the key
        noKeyring,   // no Secret Service runs to take the key
        notWritten,  // the settings file could not be written (the entries hold in this process)
    };
    Kind kind = Kind::badEndpoint;
    // Safe to show: never holds the key.
    std::string message;
};

// What a save says to the user.
inline constexpr const char* modelSettingsSavedText = "Saved. The next task uses this model.";

// The entries without surrounding blanks, or the badEndpoint error when the endpoint is no web address.
std::expected<ModelSettingsEntries, ModelSettingsSaveError>
cleanModelEntries(const ModelSettingsEntries& entries);

class ModelSettingsStore {
public:
    ModelSettingsStore(platform::Settings& settings, platform::SecretStore& secrets);

    // The entries as stored (the key is never read back).
    ModelSettingsEntries entries() const;
    // Whether a key is stored; false when the secret store cannot be read.
    bool hasKey() const;

    // Stores the entries (surrounding blanks dropped, empty ones removed) and, when newKey holds one,
    // the key in its place.
    std::expected<void, ModelSettingsSaveError> save(const ModelSettingsEntries& entries,
                                                     const std::optional<std::string>& newKey);
    // Forgets the stored key.
    std::expected<void, ModelSettingsSaveError> removeKey();

private:
    platform::Settings& settings_;
    platform::SecretStore& secrets_;
};

} // namespace kv::app
