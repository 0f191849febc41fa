#pragma once
// The command channel's key: 64 random printable characters made on the first run of an
// installation. The secret store keeps it; a copy sits in a file that only the user can read
// ($XDG_CONFIG_HOME/kevolta/channel-key, mode 0600) for the user's own client programs. The key is
// never built into the program and never logged.

#include "platform/secrets/SecretStore.h"

#include <expected>
#include <filesystem>
#include <string>

namespace kv::app {

inline constexpr std::size_t channelKeyLength = 64;
inline constexpr const char* channelKeyAccount = "commandChannelKey";

// A new key from the system's random source.
std::string makeChannelKey();
// Whether text has the form of a key.
bool isChannelKey(const std::string& text);

// Where the client copy lives by default.
std::filesystem::path defaultChannelKeyFile();

// The installation's key: the secret store's, else the file's (when the file is a regular file of
// ours that only we can read), else a new one; the store and the file are brought to hold it. An
// error only when no key can be made or kept anywhere.
std::expected<std::string, std::string> loadOrCreateChannelKey(platform::SecretStore& secrets,
                                                               const std::filesystem::path& file);

} // namespace kv::app
