/*
 * Reduces dotted versions to lists of numbers and builds both the comparison and the three-part
 * system version on them. The os-release text passes from the first readable file to its
 * VERSION_ID line, loses its quotes, and is then split and brought to three numbers.
 */
#include "app/services/server/AppVersion.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace kv::app {
namespace {

std::vector<long long> numericPieces(std::string_view version) {
    std::vector<long long> out;
    std::size_t start = 0;
    // With <= an empty text or a trailing dot gets one last, empty piece; the loop still ends,
    // because start then becomes size + 1.
    while (start <= version.size()) {
        std::size_t dot = version.find('.', start);
        if (dot == std::string_view::npos)
            dot = version.size();
        const std::string_view piece = version.substr(start, dot - start);
        long long value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The number must use up the whole piece, so "1.2.3-beta" gives 1 and 2 only; a piece too
        // large for long long is dropped as well.
        if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size())
            out.push_back(value);
        start = dot + 1;
    }
    return out;
}

std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

} // namespace

std::optional<std::string> currentAppVersion() {
#ifdef KV_APP_VERSION
    const std::string_view version = KV_APP_VERSION;
    if (!version.empty())
        return std::string(version);
#endif
    return std::nullopt;
}

bool isVersion(std::string_view a, std::string_view olderThan) {
    const auto left = numericPieces(a);
    const auto right = numericPieces(olderThan);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const long long x = i < left.size() ? left[i] : 0;
        const long long y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

std::string deviceVersionFromOsRelease(std::string_view osRelease) {
    std::istringstream lines{std::string(osRelease)};
    std::string line;
    std::string versionId;
    // There is no break, so the last VERSION_ID line wins; 11 is the length of "VERSION_ID=".
    while (std::getline(lines, line))
        if (line.starts_with("VERSION_ID="))
            versionId = unquoted(std::string_view(line).substr(11));
    auto pieces = numericPieces(versionId);
    pieces.resize(3, 0);
    return std::to_string(pieces[0]) + "." + std::to_string(pieces[1]) + "." + std::to_string(pieces[2]);
}

std::string deviceVersion() {
    // The first file that opens decides, even when it holds no VERSION_ID.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::ostringstream text;
        text << file.rdbuf();
        return deviceVersionFromOsRelease(text.str());
    }
    return deviceVersionFromOsRelease({});
}

} // namespace kv::app
