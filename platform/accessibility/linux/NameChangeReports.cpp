/*
 * Matches two exact spellings, case included; every other toolkit name yields false.
 */
#include "platform/accessibility/linux/NameChangeReports.h"

namespace kv::platform {

bool toolkitReportsNameChanges(std::string_view toolkit) {
    return toolkit == "GTK" || toolkit == "gtk";
}

} // namespace kv::platform
