#pragma once
// Which links of agent or user Markdown may be opened: only web addresses. Any other scheme
// (javascript:, file:, data:, a custom one) and any text that is not an absolute URL is refused, so
// a link in a reply can never run script in the current page or reach the local disk.

#include <string_view>

namespace kv::app {

enum class LinkDecision { open, refuse };

// open for an absolute http or https URL with a host, refuse for everything else.
LinkDecision decideLink(std::string_view url);

} // namespace kv::app
