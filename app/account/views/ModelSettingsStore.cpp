/*
 * Checks and stores the model entries, keeping the key apart from the rest. A save trims the
 * entries and checks the endpoint before it touches either store, then stores the key, then the
 * settings, and flushes them last. That order lets the steps that can refuse come before the first
 * setting changes. Failures come back as a kind for the caller to act on and a message to show.
 */
#include "app/account/views/ModelSettingsStore.h"

#include "backend/model/ModelSettings.h"
#include "llm/Redaction.h"

#include <glib.h>

#include <memory>
#include <string_view>

namespace kv::app {

namespace {

// Only the ends are trimmed: "  a b \n" gives "a b", from position 2 to 4. Text of blanks alone
// gives an empty string.
std::string withoutBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// An http or https address with a host.
bool isWebAddress(const std::string& text) {
    GError* rawError = nullptr;
    // The parser returns null and sets the error for text that is no absolute address, such as
    // "api.example.com/v1". Both results are owned here, so every return frees them; rawError is
    // wrapped only after the call that fills it.
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &rawError),
                                                      g_uri_unref);
    std::unique_ptr<GError, decltype(&g_error_free)> error(rawError, g_error_free);
    if (!uri)
        return false;
    const std::string_view scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    return (scheme == "http" || scheme == "https") && host && *host;
}

// Without a Secret Service running the user has something to install, not something to retry.
std::string keyRefusedText(platform::SecretError error) {
    if (error == platform::SecretError::serviceUnavailable)
        return "Not saved: no keyring is running to keep the key (" + toString(error) +
               "). Install gnome-keyring (or another Secret Service provider) and log in to the desktop "
               "again. Nothing was changed.";
    return "Not saved: the keyring did not take the key (" + toString(error) + "). Nothing was changed.";
}

} // namespace

// Keeps references only, so both stores must outlive this object.
ModelSettingsStore::ModelSettingsStore(platform::Settings& settings, platform::SecretStore& secrets)
    : settings_(settings), secrets_(secrets) {}

ModelSettingsEntries ModelSettingsStore::entries() const {
    return {
        .endpoint = settings_.string(backend::modelEndpointKey).value_or(""),
        .name = settings_.string(backend::modelNameKey).value_or(""),
        .file = settings_.string(backend::modelFileKey).value_or(""),
    };
}

// False in three cases: the lookup failed, no key is stored, or the stored key is empty.
bool ModelSettingsStore::hasKey() const {
    const auto stored = secrets_.lookup(backend::modelApiKeyAccount);
    return stored && stored->has_value() && !(*stored)->empty();
}

std::expected<ModelSettingsEntries, ModelSettingsSaveError>
cleanModelEntries(const ModelSettingsEntries& entries) {
    ModelSettingsEntries clean{
        .endpoint = withoutBlanks(entries.endpoint),
        .name = withoutBlanks(entries.name),
        .file = withoutBlanks(entries.file),
    };
    // An empty endpoint is valid and means that none is used. The name and the file are trimmed
    // but not checked, so a path to a missing file is accepted.
    if (!clean.endpoint.empty() && !isWebAddress(clean.endpoint))
        return std::unexpected(
            ModelSettingsSaveError{ModelSettingsSaveError::Kind::badEndpoint,
                                   "Not saved: the endpoint must be an http:// or https:// "
                                   "address, for example https://api.example.com/v1."});
    return clean;
}

std::expected<void, ModelSettingsSaveError>
ModelSettingsStore::save(const ModelSettingsEntries& entries, const std::optional<std::string>& newKey) {
    using Kind = ModelSettingsSaveError::Kind;
    const auto cleaned = cleanModelEntries(entries);
    if (!cleaned)
        return std::unexpected(cleaned.error());
    const ModelSettingsEntries& clean = *cleaned;
    // The key goes first: when the secret store refuses it, nothing else changes.
    if (const std::string key = newKey ? withoutBlanks(*newKey) : ""; !key.empty()) {
        // Registered before the key is handed to the secret store, so that it is already known for
        // redaction if storing it fails. A key of blanks only does not get here and leaves the
        // stored one in place.
        llm::registerSecretForRedaction(key);
        if (auto stored = secrets_.store(backend::modelApiKeyAccount, key); !stored)
            return std::unexpected(ModelSettingsSaveError{
                stored.error() == platform::SecretError::serviceUnavailable ? Kind::noKeyring
                                                                            : Kind::keyRefused,
                keyRefusedText(stored.error())});
    }
    for (const auto& [key, value] :
         {std::pair{backend::modelEndpointKey, &clean.endpoint},
          std::pair{backend::modelNameKey, &clean.name}, std::pair{backend::modelFileKey, &clean.file}}) {
        // An emptied entry is removed, not stored as an empty string, so that a later lookup finds
        // no setting there.
        if (value->empty())
            settings_.remove(key);
        else
            settings_.set(key, *value);
    }
    // By now the key and the settings have been changed in this process, so notWritten is the one
    // error of a save after which the new entries stay in effect.
    if (!settings_.flush())
        return std::unexpected(ModelSettingsSaveError{
            Kind::notWritten, "Saved for this session only: the settings file " + settings_.path().string() +
                                  " could not be written."});
    return {};
}

std::expected<void, ModelSettingsSaveError> ModelSettingsStore::removeKey() {
    // Every failure to clear is reported as keyRefused, also when no keyring runs; the message
    // carries the difference.
    if (auto cleared = secrets_.clear(backend::modelApiKeyAccount); !cleared)
        return std::unexpected(
            ModelSettingsSaveError{ModelSettingsSaveError::Kind::keyRefused,
                                   "The key was not removed: " + toString(cleared.error()) + "."});
    return {};
}

} // namespace kv::app
