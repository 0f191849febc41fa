#pragma once
// A new user's machine for desktop tests of the browser's first start: home, data and keyring folders
// that outlive one start, a settings file that names no back end, and the steps a person takes
// through onboarding and the local sign-in page.

#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/AppDriver.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

// Sets the session's accessibility switch as the desktop's settings do; on, the permissions page
// lets the user go on.
bool setAccessibilitySwitch(bool on);

struct FreshMachine {
    TempDir dir;
    // Further environment variables of the browser.
    std::vector<std::pair<std::string, std::string>> environment;

    explicit FreshMachine(const nlohmann::json& settings = nlohmann::json::object());

    // dataHome: the user's data folder (XDG_DATA_HOME).
    std::unique_ptr<AppDriver> start(std::optional<std::filesystem::path> dataHome = std::nullopt) const;

    std::filesystem::path dataFolder() const { return dir / "home" / ".local" / "share" / "kevolta"; }
};

// Types text into the page's field with this label, after its focus arrived.
void fillIn(AppDriver& app, const std::string& label, const std::string& text);

// From the first screen to the browser layout: "Get Started", the account step, the local sign-in
// page as Ada Lovelace, the permissions page. Screenshots "sign-in-page" and "signed-in".
void signInOnLocalPage(AppDriver& app);

} // namespace kv::test
