// Launching, activating and opening addresses through desktop entries written for the test.

#include "platform/clipboard/linux/X11Clipboard.h"
#include "platform/workspace/linux/X11Workspace.h"
#include "tests/support/Desktop.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace kv::platform;
using kv::test::TempDir;

namespace {

// Creates the parent folders first, because an ofstream makes none. The stream is a temporary that
// closes at the end of the statement, so the text is written out before the caller goes on to
// chmod or launch the file.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A file that does not exist yet reads as an empty string, not as an error, so a test can poll it
// while another process has still to write it.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls because windows, processes and handler scripts change outside this process. The condition
// is tried once more after the deadline, so a change during the last 50 ms sleep still counts. A
// condition that blocks can overrun the timeout, since nothing interrupts it.
template <class F> bool waitUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Desktop entries and the default-handler table live in folders of this test only; GLib reads the
// XDG variables once, so they are set before its first use in this process.
struct XdgHome {
    // The variables set in the constructor point into this folder, so the object has to live as
    // long as the test uses the workspace.
    TempDir dir;
    XdgHome() {
        // The final 1 replaces values inherited from the session; with 0 the user's own entries
        // and default browser would be used instead.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // The system folders stay searchable, so entries installed on the machine can be listed
        // beside the test's own. Names used in the tests must be distinctive enough not to match
        // one of those first.
        setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
        std::filesystem::create_directories(dir / "data/applications");
        std::filesystem::create_directories(dir / "config");
    }
};

// Follows one launch from the name to the end of the process. The order matters: the window has to
// exist before activate has anything to raise, and /proc can be read only while the process lives.
TEST(WorkspaceDesktop, LaunchesAnEntryByNameAndSeesItsWindow) {
    KV_REQUIRE_DESKTOP();
    XdgHome home;
    const auto log = home.dir / "fixture.log";
    writeFile(home.dir / "data/applications/kv-launch-test.desktop",
              "[Desktop Entry]\nType=Application\nName=Kevo Launch Fixture\nExec=" +
                  kv::test::fixtureProgram(kv::test::FixtureApp::gtk3).string() + " --log " + log.string() +
                  " --title \"Launched Fixture\"\n");
    auto workspace = X11Workspace::open();
    ASSERT_TRUE(workspace);
    // A lower-case beginning of "Kevo Launch Fixture", so both prefix matching and case folding
    // are needed to find the entry.
    auto launched = (*workspace)->launchApplication("kevo launch");
    ASSERT_TRUE(launched) << launched.error().detail;
    EXPECT_EQ(launched->app.id, "kv-launch-test.desktop");
    // A pid of 0 would mean that a running instance took over the launch. The test must stop then,
    // because kill with pid 0 signals the test's own process group.
    ASSERT_GT(launched->pid, 0);
    const int pid = launched->pid;
    ASSERT_TRUE(waitUntil([&] { return !(*workspace)->windows(pid).empty(); }));
    EXPECT_EQ((*workspace)->windows(pid).front().title, "Launched Fixture");
    ASSERT_TRUE((*workspace)->activate(pid));
    // The window manager may carry out the activation after activate has returned, and for a
    // moment there may be no front application at all, hence the null check.
    ASSERT_TRUE(waitUntil([&] {
        auto front = (*workspace)->frontmostApplication();
        return front && front->pid == pid;
    }));
    auto front = (*workspace)->frontmostApplication();
    EXPECT_EQ(front->localizedName, "Kevo Launch Fixture");
    EXPECT_EQ(front->bundleId, "kv-launch-test");
    EXPECT_TRUE(front->active);
    auto apps = (*workspace)->runningApplications();
    EXPECT_TRUE(
        std::any_of(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == pid && a.active; }));
    // The child was started with accessibility switched on.
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
    // Entries in this file are separated by NUL bytes. Building the string from iterators keeps
    // them, so find searches beyond the first entry.
    std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    EXPECT_NE(env.find("GNOME_ACCESSIBILITY=1"), std::string::npos);
    // A GTK program gets no switch it would refuse.
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args.find("--force-renderer-accessibility"), std::string::npos);
    kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !(*workspace)->isRunning(pid); }));
    EXPECT_EQ((*workspace)->launchApplication("no such program").error().error, WorkspaceError::notFound);
}

// Programs on the Chromium engine are started with the renderer accessibility switch, others are not;
// the recording programs write the arguments and the entry file they were started with.
TEST(WorkspaceDesktop, ChromiumProgramsGetTheRendererAccessibilitySwitch) {
    KV_REQUIRE_DESKTOP();
    XdgHome home;
    struct Case {
        const char* name;
        const char* entry;
        // Whether the two resource packs are put beside the program, which is how isChromiumBased
        // recognises the engine.
        bool enginePacks;
        // One argument per line, in the order in which the script received them.
        std::string expectedArguments;
    };
    const Case cases[] = {
        {"Kevo Engine Recorder", "kv-engine-recorder", true, "--window\n--force-renderer-accessibility\n"},
        {"Kevo Plain Recorder", "kv-plain-recorder", false, "--window\n"},
    };
    auto record = [&](const Case& c) { return home.dir / (std::string(c.entry) + ".args"); };
    auto entryFile = [&](const Case& c) {
        return home.dir / "data/applications" / (std::string(c.entry) + ".desktop");
    };
    // Every entry is in place before GLib first reads the folder.
    for (const auto& c : cases) {
        const auto install = home.dir / c.entry;
        const std::string out = record(c).string();
        // The script writes to a ".part" file and renames it last. A rename within one folder is
        // atomic, so once the final name exists its content is complete and the wait below cannot
        // meet a half-written record.
        writeFile(install / "recorder", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                            out + ".part'\necho \"entry=$GIO_LAUNCHED_DESKTOP_FILE\" >> '" +
                                            out + ".part'\nmv '" + out + ".part' '" + out + "'\n");
        // Exec names the script directly, so it needs the execute bit.
        chmod((install / "recorder").c_str(), 0755);
        if (c.enginePacks) {
            writeFile(install / "resources.pak", "pak");
            writeFile(install / "chrome_100_percent.pak", "pak");
        }
        writeFile(entryFile(c), std::string("[Desktop Entry]\nType=Application\nName=") + c.name +
                                    "\nExec=" + (install / "recorder").string() + " --window\n");
    }
    auto workspace = X11Workspace::open();
    ASSERT_TRUE(workspace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto launched = (*workspace)->launchApplication(c.name);
        ASSERT_TRUE(launched) << launched.error().detail;
        EXPECT_EQ(launched->app.id, std::string(c.entry) + ".desktop");
        EXPECT_EQ(launched->app.name, c.name);
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record(c)); }));
        // For the engine program the record holds three lines: "--window", the switch and the
        // entry file. The plain program's record has no middle line.
        EXPECT_EQ(readFile(record(c)), c.expectedArguments + "entry=" + entryFile(c).string() + "\n");
    }
}

// A script takes the browser's place and records each address it is given, so the test can see
// what was delivered and also what was not.
TEST(WorkspaceDesktop, OpensWebAddressesWithTheDefaultBrowserOnly) {
    KV_REQUIRE_DESKTOP();
    XdgHome home;
    const auto record = home.dir / "opened.txt";
    const auto handler = home.dir / "record-url";
    // Appending keeps every delivery visible: a second one adds a line and does not replace the
    // first.
    writeFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    chmod(handler.c_str(), 0755);
    writeFile(home.dir / "data/applications/kv-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder Browser\nExec=" + handler.string() +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    // The recorder is also the default for file addresses, so one that got past the scheme check
    // would turn up in the record.
    writeFile(home.dir / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=kv-recorder.desktop\n"
              "x-scheme-handler/https=kv-recorder.desktop\n"
              "x-scheme-handler/file=kv-recorder.desktop\n");
    auto workspace = X11Workspace::open();
    ASSERT_TRUE(workspace);
    auto browser = (*workspace)->defaultBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->id, "kv-recorder.desktop");
    EXPECT_EQ(browser->name, "Recorder Browser");

    // The "&" would split the command if a shell ever read this address, and the comparison below
    // would then fail.
    const std::string url = "http://127.0.0.1:8123/login.html?a=1&b=2";
    auto opened = (*workspace)->openURL(url);
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(opened->app.id, "kv-recorder.desktop");
    ASSERT_TRUE(waitUntil([&] { return readFile(record) == url + "\n"; })) << readFile(record);

    struct Case {
        const char* url;
        WorkspaceError error;
    };
    const Case refused[] = {
        {"file:///etc/passwd", WorkspaceError::refusedScheme},
        {"javascript:alert(1)", WorkspaceError::refusedScheme},
        {"http://", WorkspaceError::invalidUrl},
    };
    for (const auto& c : refused) {
        auto result = (*workspace)->openURL(c.url);
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().error, c.error) << c.url;
    }
    // The handler runs in its own process, so a wrongly opened address would be recorded with a
    // delay. Comparing at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(readFile(record), url + "\n"); // nothing else reached the handler
}

TEST(ClipboardDesktop, TextAndImagesReachAnotherClient) {
    KV_REQUIRE_DESKTOP();
    auto owner = X11Clipboard::open();
    auto reader = X11Clipboard::open();
    ASSERT_TRUE(owner && reader);
    ASSERT_TRUE((*owner)->setText("héllo wörld"));
    // A failed read becomes "?", which shows up as a plain mismatch.
    EXPECT_EQ((*reader)->text().value_or("?"), "héllo wörld");
    EXPECT_TRUE((*owner)->waitUntilRead(std::chrono::milliseconds(100)));

    Image image(8, 4, {10, 200, 30, 255});
    // One pixel differs from the fill so that a mirrored image is noticed: in 8 by 4 pixels,
    // column 3 would move to 4 and row 2 to 1.
    image.setPixel(3, 2, {255, 0, 0, 255});
    ASSERT_TRUE((*owner)->setImage(image));
    auto back = (*reader)->image();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, image);
    // The image replaced the earlier text, so a text read now reports an empty clipboard.
    EXPECT_EQ((*reader)->text().error(), ClipboardError::empty);

    // A temporary use restores what was there before.
    ASSERT_TRUE((*owner)->setText("before"));
    {
        // The guard is made while the clipboard still holds "before" and puts that back when the
        // block ends. The last read therefore has to stand after the closing brace.
        ScopedClipboardRestore restore(**reader);
        ASSERT_TRUE((*reader)->setText("temporary"));
        EXPECT_EQ((*owner)->text().value_or("?"), "temporary");
    }
    EXPECT_EQ((*owner)->text().value_or("?"), "before");
}

} // namespace
