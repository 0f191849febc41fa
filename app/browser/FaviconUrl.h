#pragma once
// One icon candidate of a page: its address and the size it declares, and the choice among a
// page's candidates.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct FaviconUrl {
    std::string url;
    std::optional<int> width;
    std::optional<int> height;

    bool operator==(const FaviconUrl&) const = default;
};

struct FaviconSize {
    std::optional<int> width;
    std::optional<int> height;
    bool operator==(const FaviconSize&) const = default;
};

// A link's sizes attribute: "32x32" gives 32 by 32; text that is not two parts around one "x"
// ("any", "16x16 32x32") gives neither; a part that is no signed decimal number gives none for it.
FaviconSize faviconSize(std::optional<std::string_view> sizes);

// The candidate closest to 64 x 64 pixels (sum of the two distances, an absent size counting as 0);
// the earlier one on a tie; none for an empty list.
std::optional<FaviconUrl> closestToPreferredSize(const std::vector<FaviconUrl>& icons);

} // namespace kv::app
