/*
 * Reads the size an icon declares and picks the icon nearest to 64 by 64. Sizes that cannot be
 * read stay absent and count as 0 when icons are compared.
 */
#include "app/browser/FaviconUrl.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace kv::app {
namespace {

std::optional<int> signedDecimal(std::string_view part) {
    std::string_view digits = part;
    bool negative = false;
    // std::from_chars takes no plus sign, so the sign is removed first and applied at the end.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Trailing characters or a number too large for int make the whole part absent.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

// A 32 by 32 icon scores 64, one without a size 128, and a 180 by 180 one 232, so an undeclared
// size beats a very large one. The subtraction is done in long long so that extreme sizes cannot
// overflow.
long long distance(const FaviconUrl& icon) {
    return std::llabs(static_cast<long long>(icon.width.value_or(0)) - 64) +
           std::llabs(static_cast<long long>(icon.height.value_or(0)) - 64);
}

} // namespace

FaviconSize faviconSize(std::optional<std::string_view> sizes) {
    if (!sizes)
        return {};
    const auto x = sizes->find('x');
    if (x == std::string_view::npos || sizes->find('x', x + 1) != std::string_view::npos)
        return {};
    return {signedDecimal(sizes->substr(0, x)), signedDecimal(sizes->substr(x + 1))};
}

std::optional<FaviconUrl> closestToPreferredSize(const std::vector<FaviconUrl>& icons) {
    std::optional<FaviconUrl> best;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const auto& icon : icons)
        if (const auto d = distance(icon); d < bestDistance) {
            best = icon;
            bestDistance = d;
        }
    return best;
}

} // namespace kv::app
