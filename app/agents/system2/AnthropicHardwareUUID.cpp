#include "app/agents/system2/AnthropicHardwareUUID.h"

#include <glib.h>

#include <fstream>

namespace kv::app {
namespace {

// Separates this program's tokens from every other use of the machine id; not a secret.
constexpr std::string_view applicationKey = "kevolta-browser/device-token/1";

std::string trimmedId(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> hardwareUUID(const std::filesystem::path& machineIdFile) {
    std::ifstream in(machineIdFile);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    const std::string id = trimmedId(std::move(line));
    if (id.empty())
        return std::nullopt;
    gchar* hex =
        g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(applicationKey.data()),
                                applicationKey.size(), reinterpret_cast<const guchar*>(id.data()), id.size());
    if (!hex)
        return std::nullopt;
    std::string token(hex);
    g_free(hex);
    return token;
}

} // namespace kv::app
