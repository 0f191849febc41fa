/*
 * Settles on one command channel key and brings the secret store and a private file to agree on
 * it. loadOrCreateChannelKey takes the store's key first, then the file's, then a fresh one from
 * makeChannelKey, and writes back only where the value found differs. isChannelKey is the gate for
 * both sources, so a malformed value counts as no key and gets overwritten.
 */
#include "app/shell/ChannelKey.h"

#include "app/services/Logger.h"
#include "llm/Redaction.h"
#include "platform/core/PrivateFile.h"

#include <glib.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace kv::app {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The file's key when it is a regular file of ours, readable by us alone, holding a key.
std::optional<std::string> readKeyFile(const std::filesystem::path& file) {
    // The bound is 66: the 64 characters of a key and a line ending of up to two, "\r\n".
    auto content = platform::readPrivateFile(file, platform::OpenToOthers::refuse, channelKeyLength + 2);
    if (!content || !*content)
        return std::nullopt;
    std::string text = std::move(**content);
    // writeKeyFile ends the key with a newline, and isChannelKey demands exactly 64 characters, so
    // the line ending has to go first.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return isChannelKey(text) ? std::optional(text) : std::nullopt;
}

// Replaces the file by one holding the key, mode 0600, in a folder only we can enter.
std::expected<void, std::string> writeKeyFile(const std::filesystem::path& file, const std::string& key) {
    const auto folder = file.parent_path();
    // Returns 0 as well when the folder already exists.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return std::unexpected("cannot make " + folder.string() + ": " + std::strerror(errno));
    return platform::replaceFile(file, key + "\n", 0600);
}

} // namespace

std::string makeChannelKey() {
    std::string key;
    key.reserve(channelKeyLength);
    // Bytes beyond the largest multiple of the alphabet's size are dropped, so every character is
    // equally likely.
    constexpr unsigned limit = 256 - 256 % alphabet.size();
    // With 62 characters the limit is 248, so byte 247 gives index 61, '9', and 248 to 255 are
    // skipped. A round can therefore yield fewer characters than bytes, and the loop draws again
    // until the key is full.
    while (key.size() < channelKeyLength) {
        unsigned char bytes[128];
        const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
        if (got <= 0)
            continue;
        for (ssize_t i = 0; i < got && key.size() < channelKeyLength; ++i)
            if (bytes[i] < limit)
                key.push_back(alphabet[bytes[i] % alphabet.size()]);
    }
    return key;
}

bool isChannelKey(const std::string& text) {
    if (text.size() != channelKeyLength)
        return false;
    // Accepts '!' to '~', so a space, a control character or a non-ASCII byte fails.
    for (const char c : text)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

std::filesystem::path defaultChannelKeyFile() {
    return std::filesystem::path(g_get_user_config_dir()) / "kevolta" / "channel-key";
}

std::expected<std::string, std::string> loadOrCreateChannelKey(platform::SecretStore& secrets,
                                                               const std::filesystem::path& file) {
    const auto stored = secrets.lookup(channelKeyAccount);
    std::optional<std::string> key;
    if (stored && *stored && isChannelKey(**stored))
        key = **stored;
    // Read even when the store has a key, because the comparison further down decides from it
    // whether the file must be rewritten.
    const auto copy = readKeyFile(file);
    if (!key && copy)
        key = copy;
    if (!key)
        key = makeChannelKey();
    // Must come before the warnings below, so that the key is already registered when anything is
    // logged.
    llm::registerSecretForRedaction(*key);

    bool kept = false;
    // A store whose lookup failed is not written to and leaves kept false; one that already holds
    // this key counts as kept without a write.
    if (stored && (!*stored || **stored != *key)) {
        if (auto saved = secrets.store(channelKeyAccount, *key); saved)
            kept = true;
        else
            Logger::warn("the command channel key could not be stored: " + platform::toString(saved.error()));
    } else if (stored) {
        kept = true;
    }
    // An absent copy compares unequal to any key, so a missing, refused or malformed file is
    // written anew.
    if (copy != key) {
        if (auto written = writeKeyFile(file, *key); written)
            kept = true;
        else
            Logger::warn("the command channel key file could not be written: " + written.error());
    } else {
        kept = true;
    }
    // One place is enough: a failed store or a failed file alone only logs a warning or passes
    // silently.
    if (!kept)
        return std::unexpected(
            "the command channel key could be kept neither in the secret store nor in a file");
    return *key;
}

} // namespace kv::app
