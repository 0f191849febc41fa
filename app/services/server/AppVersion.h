#pragma once
// The running application's version, the operating system's version as the version service takes it,
// and the comparison of dotted versions.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// The project version the program was built with ("1.4.0"); absent when the build named none.
std::optional<std::string> currentAppVersion();

// True when version a is lower than version b. Both are split at ".", empty and non-numeric pieces are
// dropped ("1.x.5" compares as 1.5), and a missing position counts as 0, so "2.0" equals "2.0.0".
bool isVersion(std::string_view a, std::string_view olderThan);

// The VERSION_ID of an os-release text as major.minor.patch ("12" gives "12.0.0", "22.04" gives
// "22.4.0"); "0.0.0" when it has none or it holds no number.
std::string deviceVersionFromOsRelease(std::string_view osRelease);
// The same for this machine (/etc/os-release, else /usr/lib/os-release).
std::string deviceVersion();

} // namespace kv::app
