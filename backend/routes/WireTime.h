#pragma once
// Times as the clients read and write them: HTTP dates ("Wed, 16 Dec 2026 01:28:11 GMT", English names
// whatever the process's locale) in records, ISO 8601 internet date-times in requests.

#include "backend/store/Store.h"

#include <optional>
#include <string>
#include <string_view>

namespace kv::backend {

std::string httpDate(StoreTime time);

// "2026-12-16T01:28:11Z", with optional fractional seconds and a "Z" or "+hh:mm" / "-hh:mm" offset.
std::optional<StoreTime> parseInternetDateTime(std::string_view text);

} // namespace kv::backend
