// The Debian package as a person installs it: scripts/package makes it from this build tree. It is
// the package the updater asks PackageKit about and holds the desktop entry whose id the
// default-browser check compares, the icons and the metadata; unpacked into a folder of its own,
// its programs find their libraries there, the desktop offers its entry for web links, and its
// browser starts from there and shows its window.

#include "app/shell/PackageKitUpdater.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The package's path, the line of the script's output that names a .deb.
std::string packagePath(const std::string& output) {
    std::istringstream lines(output);
    std::string line, found;
    while (std::getline(lines, line))
        if (line.ends_with(".deb"))
            found = line;
    return found;
}

TEST(PackageDesktopTest, TheUnpackedPackageStartsItsBrowserAndServesWebLinks) {
    KV_REQUIRE_DESKTOP();
    const auto made = programOutput({(sourceDir() / "scripts" / "package").string(), binaryDir().string()});
    ASSERT_TRUE(made) << "scripts/package failed";
    const fs::path deb = packagePath(*made);
    ASSERT_TRUE(fs::is_regular_file(deb)) << *made;
    const auto name = programOutput({"dpkg-deb", "--showformat=${Package}", "--show", deb.string()});
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, app::PackageKitUpdater::Options{}.packageName) << "the package the updater asks about";
    // What the program needs beside its libraries: the accessibility bus the agent reads through, and
    // a keyring to keep the model's key and the sign-in across starts.
    const auto depends = programOutput({"dpkg-deb", "--field", deb.string(), "Depends"});
    ASSERT_TRUE(depends);
    EXPECT_NE(depends->find("at-spi2-core"), std::string::npos) << *depends;
    const auto recommends = programOutput({"dpkg-deb", "--field", deb.string(), "Recommends"});
    ASSERT_TRUE(recommends);
    EXPECT_NE(recommends->find("gnome-keyring"), std::string::npos) << *recommends;

    TempDir root;
    ASSERT_TRUE(runProgram({"dpkg-deb", "-x", deb.string(), root.path().string()}));
    const fs::path usr = root / "usr";
    for (const char* file :
         {"bin/kevolta", "bin/kevolta-main", "bin/kv-backend", "share/applications/kevolta.desktop",
          "share/metainfo/com.kevolta.KevoltaBrowser.metainfo.xml",
          "share/icons/hicolor/scalable/apps/kevolta.svg", "share/icons/hicolor/48x48/apps/kevolta.png",
          "share/icons/hicolor/256x256/apps/kevolta.png", "share/kevolta/browser-scripts/WebViewFind.js",
          "lib/kevolta/libllama.v0.4.0.so"})
        EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;

    // The program's libraries resolve from the unpacked tree and the system alone.
    const auto libraries = programOutput({"ldd", (usr / "bin/kevolta-main").string()});
    ASSERT_TRUE(libraries);
    EXPECT_EQ(libraries->find("not found"), std::string::npos) << *libraries;
    EXPECT_NE(libraries->find((usr / "bin/../lib/kevolta/libllama.v0.4.0.so").string()), std::string::npos)
        << *libraries;

    // The desktop's own lookup, as the default-browser check makes it: the entry handles web links
    // and, once chosen, is the default under the id the check compares. Installing runs
    // update-desktop-database (dpkg's trigger), and the entry's command is on the PATH.
    ASSERT_TRUE(runProgram({"update-desktop-database", (usr / "share" / "applications").string()}));
    TempDir home;
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=kevolta.desktop\n";
    std::vector<std::string> lookup = {"env",
                                       "PATH=" + (usr / "bin").string() + ":/usr/bin:/bin",
                                       "XDG_DATA_DIRS=" + (usr / "share").string(),
                                       "XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                                       "gio",
                                       "mime",
                                       "x-scheme-handler/https"};
    const auto https = programOutput(lookup);
    ASSERT_TRUE(https);
    EXPECT_NE(https->find("Default application for “x-scheme-handler/https”: kevolta.desktop"),
              std::string::npos)
        << *https;
    lookup.back() = "x-scheme-handler/http";
    const auto http = programOutput(lookup);
    ASSERT_TRUE(http);
    EXPECT_NE(http->find("Registered applications:\n\tkevolta.desktop"), std::string::npos) << *http;

    // The browser of the package starts and shows its window.
    AppDriverOptions options;
    options.program = usr / "bin" / "kevolta";
    options.environment = {
        {"KV_APPLICATION_ID", "com.kevolta.KevoltaBrowser.pkg" + std::to_string(getpid())}};
    options.readyTimeout = 60s;
    auto app = AppDriver::start(std::move(options));
    ASSERT_TRUE(app);
    EXPECT_NE(app->window(), 0ul);
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app->process().pid()) + "/exe", error),
              usr / "bin" / "kevolta-main")
        << "the package's program runs, not the build tree's";
    app->screenshot("installed-browser");
}

} // namespace
} // namespace kv::test
