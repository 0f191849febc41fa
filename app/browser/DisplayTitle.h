#pragma once
// The title a tab shows for its page title.

#include <string>

namespace kv::app {

// "about:blank" reads "New tab"; a title that is an address with a host reads as that host's
// registrable domain ("news.example.co.uk" gives "example.co.uk"), or the host itself when it has
// none (an IP address, "localhost"); any other title stays as it is.
std::string displayTitle(const std::string& pageTitle);

} // namespace kv::app
