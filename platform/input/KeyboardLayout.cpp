/*
 * Derives a language code from the name of a keyboard layout: languageCode asks the subclass for
 * the name and languageForLayout looks its base part up in a fixed table.
 */
#include "platform/input/KeyboardLayout.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kv::platform {

std::optional<std::string> KeyboardLayout::languageCode() {
    return languageForLayout(layoutName());
}

std::optional<std::string> languageForLayout(const std::string& layoutName) {
    // Cuts off the variant: "br(abnt2)" becomes "br" and gives "pt". A name with neither mark is
    // kept whole, as find_first_of then returns npos.
    std::string base = layoutName.substr(0, layoutName.find_first_of("(:"));
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const std::map<std::string, std::string> known = {
        {"us", "en"}, {"gb", "en"},    {"au", "en"}, {"ca", "en"},  {"ie", "en"}, {"nz", "en"}, {"za", "en"},
        {"pt", "pt"}, {"br", "pt"},    {"de", "de"}, {"at", "de"},  {"ch", "de"}, {"fr", "fr"}, {"be", "fr"},
        {"es", "es"}, {"latam", "es"}, {"it", "it"}, {"nl", "nl"},  {"se", "sv"}, {"dk", "da"}, {"no", "nb"},
        {"fi", "fi"}, {"pl", "pl"},    {"cz", "cs"}, {"ru", "ru"},  {"ua", "uk"}, {"jp", "ja"}, {"kr", "ko"},
        {"gr", "el"}, {"tr", "tr"},    {"il", "he"}, {"ara", "ar"}, {"cn", "zh"},
    };
    if (auto it = known.find(base); it != known.end())
        return it->second;
    // An empty or unlisted name ends here.
    return std::nullopt;
}

} // namespace kv::platform
