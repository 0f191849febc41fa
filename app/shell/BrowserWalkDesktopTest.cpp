// A person's walk through the real browser, with real clicks and keys and a screenshot at each step
// (artefacts/BrowserWalkDesktopTest.*): started with an address, the page is in front in the one tab;
// a second tab; find, then closing the bar with Escape and with its × leaves no highlight on the
// page; the Full chat button takes real clicks both ways; words in the address bar open the search
// engine's page; the search engine is chosen in the settings sheet, which refuses what is no host;
// while the chat fills the page area, the sidebar's card follows a page that changes itself.
// What fails is said where it was tried: words with an unusable search engine setting in the
// address bar, a download's folder with no file manager in the downloads popover (which leaves no
// window background over the page as it grows and goes), and, once logged out, the terms with no
// web site and a sign-in with no sign-in address.

#include "app/shell/testing/ProgramMachine.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;

struct ScreenColour {
    int r, g, b;
};
constexpr ScreenColour teal{0x13, 0xa3, 0x8c};       // colour.html's background
constexpr ScreenColour findYellow{0xff, 0xe4, 0x5c}; // the find highlights
constexpr ScreenColour orange{0xf0, 0x8c, 0x00};     // changing.html once its script ran

// The share of the screen's pixels (or of an area) within a few steps of the colour; -1 without a
// picture.
double shareOnScreen(ScreenColour colour, std::optional<platform::Rect> area = std::nullopt) {
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return -1;
    auto image = capture->captureScreen();
    if (!image)
        return -1;
    const platform::Rect whole{{0, 0}, {double(image->width()), double(image->height())}};
    const platform::Rect box = area.value_or(whole);
    long matching = 0, all = 0;
    for (int y = std::max(0, int(box.minY())); y < std::min(image->height(), int(box.maxY())); ++y)
        for (int x = std::max(0, int(box.minX())); x < std::min(image->width(), int(box.maxX())); ++x) {
            const auto p = image->pixel(x, y);
            ++all;
            matching += std::abs(p.r - colour.r) <= 8 && std::abs(p.g - colour.g) <= 8 &&
                        std::abs(p.b - colour.b) <= 8;
        }
    return all > 0 ? double(matching) / double(all) : -1;
}

// The colour of the screen at a point; none without a picture.
std::optional<ScreenColour> colourAt(platform::Point point) {
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return std::nullopt;
    auto image = capture->captureScreen();
    if (!image || point.x < 0 || point.y < 0 || point.x >= image->width() || point.y >= image->height())
        return std::nullopt;
    const auto p = image->pixel(int(point.x), int(point.y));
    return ScreenColour{p.r, p.g, p.b};
}

nlohmann::json searchRoutes() {
    return nlohmann::json::array(
        {{{"method", "GET"},
          {"path", "/search"},
          {"replies",
           {{{"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
             {"body", "<!DOCTYPE html><title>Search results</title><h1>Results from the loopback "
                      "engine</h1>"}}}}},
         {{"method", "GET"},
          {"path", "/files/report.bin"},
          {"replies",
           {{{"headers",
              {{"Content-Type", "application/octet-stream"},
               {"Content-Disposition", "attachment; filename=\"report.bin\""}}},
             {"body", std::string(300000, 'r')}}}}}});
}

// The stub's host and port, for the search engine setting.
std::string hostOf(const StubServer& stub) {
    const std::string base = stub.baseUrl();
    return base.substr(base.find("://") + 3);
}

struct BrowserWalkDesktopTest : ::testing::Test {
    Machine machine{nlohmann::json{{"onboardingFinished", true}}, searchRoutes()};

    std::unique_ptr<AppDriver> start(const std::string& searchHost, const std::string& page = "colour.html") {
        machine.configuration = {{"app.search.host", searchHost}, {"app.search.allowLoopbackHttp", "true"}};
        machine.arguments = {machine.stub.url("/pages/" + page)};
        return machine.start();
    }
};

TEST_F(BrowserWalkDesktopTest, AddressSecondTabFindFullChatAndSearch) {
    KV_REQUIRE_DESKTOP();
    auto app = start(hostOf(machine.stub));

    // Started with an address: its page fills the page area, in the window's only tab.
    ASSERT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", machine.arguments[0]}}, 30s));
    // The window showed its content before the web engine started, and the page came after.
    const auto events = app->process().events();
    const auto position = [&](const std::string& name) {
        return std::find_if(events.begin(), events.end(),
                            [&](const nlohmann::json& event) { return event.value("event", "") == name; }) -
               events.begin();
    };
    EXPECT_LT(position("ready"), position("engine-started"));
    EXPECT_LT(position("engine-started"), position("loaded"));
    EXPECT_TRUE(eventually([] { return shareOnScreen(teal) > 0.3; }, 20s))
        << "the page is not in front: " << shareOnScreen(teal);
    EXPECT_TRUE(shown(*app, "AXStaticText", "Teal Page", 10s)) << app->describeTree();
    // Each tab's row has its close button.
    EXPECT_EQ(app->findAll("AXButton", "Close tab").size(), 1u)
        << "a blank tab beside the address: " << app->describeTree();
    app->screenshot("1-address-in-front");

    // The Full chat button, clicked: the chat fills the page area; clicked again (now on the
    // new-tab page's own bar), the page is back.
    auto fullChat = shown(*app, "AXButton", "Full chat");
    ASSERT_TRUE(fullChat) << app->describeTree();
    ASSERT_TRUE(app->click(*fullChat));
    EXPECT_TRUE(eventually([] { return shareOnScreen(teal) < 0.1; }, 10s))
        << "the chat does not fill the area: " << shareOnScreen(teal);
    app->screenshot("2-full-chat-on");
    fullChat = shown(*app, "AXButton", "Full chat");
    ASSERT_TRUE(fullChat) << app->describeTree();
    ASSERT_TRUE(app->click(*fullChat));
    EXPECT_TRUE(eventually([] { return shareOnScreen(teal) > 0.3; }, 10s))
        << "the page did not come back: " << shareOnScreen(teal);
    app->screenshot("3-full-chat-off");

    // A second tab, with the find page.
    auto newTab = shown(*app, "AXButton", "New Tab");
    ASSERT_TRUE(newTab) << app->describeTree();
    ASSERT_TRUE(app->click(*newTab));
    const std::string findPage = machine.stub.url("/pages/find-five.html");
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, findPage));
    auto page = shown(*app, "AXWebArea", "Five Kettles", 20s);
    ASSERT_TRUE(page) << app->describeTree();
    EXPECT_EQ(app->findAll("AXButton", "Close tab").size(), 2u) << app->describeTree();
    app->screenshot("4-second-tab");

    // Find, closed with Escape and then with its ×: no highlight stays on the page.
    for (const char* closing : {"Escape", "close button"}) {
        SCOPED_TRACE(closing);
        ASSERT_TRUE(app->press(platform::Keysym('f'), {keys::Control_L}));
        auto field = shown(*app, "AXTextField", "Find in page");
        ASSERT_TRUE(field) << app->describeTree();
        if (std::string(closing) == "Escape") {
            ASSERT_TRUE(app->clickToFocus(*field));
            ASSERT_TRUE(app->type("kettle"));
        }
        EXPECT_TRUE(shown(*app, "AXStaticText", "1/5")) << app->describeTree();
        EXPECT_TRUE(eventually([&] { return shareOnScreen(findYellow, page->frame) > 0.001; }, 10s))
            << "no highlight painted";
        app->screenshot(std::string("5-find-open-") + (closing[0] == 'E' ? "escape" : "button"));
        if (std::string(closing) == "Escape") {
            ASSERT_TRUE(app->press(keys::Escape));
        } else {
            auto close = shown(*app, "AXButton", "Close find bar");
            ASSERT_TRUE(close) << app->describeTree();
            ASSERT_TRUE(app->click(*close));
        }
        EXPECT_TRUE(eventually(
            [&] { return !app->find("AXTextField", "Find in page", 100ms, Presence::onScreen); }, 10s))
            << "the find bar stays";
        EXPECT_TRUE(eventually([&] { return shareOnScreen(findYellow, page->frame) == 0; }, 10s))
            << "highlights stay on the page: " << shareOnScreen(findYellow, page->frame);
        app->screenshot(std::string("6-find-closed-") + (closing[0] == 'E' ? "escape" : "button"));
    }

    // Words in the address bar: the search engine's page for them.
    ASSERT_NO_FATAL_FAILURE(typeAddress(*app, "teal kettle"));
    const std::string search = machine.stub.baseUrl() + "/search?q=teal%20kettle";
    EXPECT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", search}}, 30s)) << search;
    EXPECT_TRUE(shown(*app, "AXWebArea", "Search results", 20s)) << app->describeTree();
    app->screenshot("7-search");
}

TEST_F(BrowserWalkDesktopTest, ThePageCardFollowsAPageThatChangesItself) {
    KV_REQUIRE_DESKTOP();
    auto app = start(hostOf(machine.stub), "changing.html");
    ASSERT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", machine.arguments[0]}}, 30s));
    auto fullChat = shown(*app, "AXButton", "Full chat");
    ASSERT_TRUE(fullChat) << app->describeTree();
    ASSERT_TRUE(app->click(*fullChat));
    // The chat fills the page area: the page's colours on screen are the sidebar card's picture.
    EXPECT_TRUE(eventually([] { return shareOnScreen(teal) > 0.005 && shareOnScreen(teal) < 0.1; }, 10s))
        << "the card does not show the page: " << shareOnScreen(teal);
    app->screenshot("1-card-teal");
    // Eight seconds after it came, the page's script turns it orange, without a load.
    EXPECT_TRUE(eventually([] { return shareOnScreen(orange) > 0.005; }, 20s))
        << "the card stays as the page was: " << shareOnScreen(orange) << " orange, " << shareOnScreen(teal)
        << " teal";
    EXPECT_LT(shareOnScreen(teal), 0.001);
    app->screenshot("2-card-orange");
}

// The stored settings' value for the key; none while it is absent.
std::optional<std::string> storedSetting(const Machine& machine, const std::string& key) {
    std::ifstream file(machine.dir / "settings.json");
    const auto stored = nlohmann::json::parse(file, nullptr, false);
    if (!stored.is_object() || !stored.contains(key) || !stored[key].is_string())
        return std::nullopt;
    return stored[key].get<std::string>();
}

TEST_F(BrowserWalkDesktopTest, TheSearchEngineIsChosenInTheSettingsSheet) {
    KV_REQUIRE_DESKTOP();
    // The environment names a loopback port where nothing answers: words reach the stub's engine
    // only through the host chosen in the sheet.
    auto app = start("127.0.0.1:1");
    ASSERT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", machine.arguments[0]}}, 30s));
    // The tab takes the loaded page's address once it has stayed a moment, and only then does the
    // page replace the chat in the page area; the badge's popover closes when the window's layout
    // changes under it, so the walk begins once the page is in front.
    ASSERT_TRUE(eventually([] { return shareOnScreen(teal) > 0.3; }, 20s))
        << "the page is not in front: " << shareOnScreen(teal);

    // The badge of the restored user; a click while the window still settles can be dropped, so the
    // badge is clicked again while its popover has not shown.
    std::optional<FoundWidget> settings;
    for (int attempt = 0; attempt < 3 && !settings; ++attempt) {
        auto badge = shown(*app, "AXStaticText", "A", 20s);
        ASSERT_TRUE(badge) << app->describeTree();
        ASSERT_TRUE(app->click(*badge));
        settings = shown(*app, "AXButton", "Settings", 5s);
    }
    ASSERT_TRUE(settings) << app->describeTree();
    // The popover closes as soon as its button takes a click; a click that met the popover while it
    // still slid in missed, and its button still shows: click it again.
    for (int attempt = 0; attempt < 3 && settings; ++attempt) {
        ASSERT_TRUE(app->click(*settings));
        eventually([&] { return !shown(*app, "AXButton", "Settings", 0ms); }, 5s);
        settings = shown(*app, "AXButton", "Settings", 0ms);
    }
    ASSERT_FALSE(settings) << "the popover's Settings button takes no click";
    ASSERT_NE(app->process().waitForWindow("Settings", 30s), 0u);
    auto browsing = shown(*app, "AXRadioButton", "Browsing");
    ASSERT_TRUE(browsing) << app->describeTree();
    ASSERT_TRUE(app->click(*browsing));
    auto field = shown(*app, "AXTextField", "Search engine host");
    ASSERT_TRUE(field) << app->describeTree();
    EXPECT_EQ(app->text(*field, "AXValue").value_or(""), "127.0.0.1:1") << "the host in use";

    // Each entry, typed and confirmed with Return: what the sheet says, and what it keeps.
    const std::string stubHost = hostOf(machine.stub);
    const std::string advice = " is not a host name, so it was not saved: type the search engine\u2019s host "
                               "alone, without https:// or a path, such as search.brave.com. Words are "
                               "searched for at 127.0.0.1:1.";
    const struct {
        std::string typed;
        std::string said;
        std::optional<std::string> kept;
    } entries[] = {
        {"https://search.example/find", "\u201chttps://search.example/find\u201d" + advice, std::nullopt},
        {"teal kettle", "\u201cteal kettle\u201d" + advice, std::nullopt},
        {"  " + stubHost + " ", "Words are searched for at " + stubHost + ".", stubHost},
    };
    int shot = 1;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.typed);
        bool entered = false;
        for (int attempt = 0; attempt < 3 && !entered; ++attempt) {
            field = shown(*app, "AXTextField", "Search engine host");
            entered = field && app->clickToFocus(*field) && app->setText(*field, entry.typed);
        }
        ASSERT_TRUE(entered) << app->describeTree();
        ASSERT_TRUE(app->press(keys::Return));
        EXPECT_TRUE(shown(*app, "AXLabel", entry.said) || shown(*app, "AXStaticText", entry.said, 0ms))
            << app->describeTree();
        std::this_thread::sleep_for(500ms); // a change reaches the settings file a moment later
        EXPECT_EQ(storedSetting(machine, "app.search.host"), entry.kept);
        app->screenshot("1-search-engine-" + std::to_string(shot++));
    }

    // The sheet closed (Escape), words in the address bar go to the chosen engine at once.
    ASSERT_TRUE(app->press(keys::Escape));
    ASSERT_TRUE(eventually(
        [&] { return !app->find("AXTextField", "Search engine host", 100ms, Presence::onScreen); }, 10s))
        << "the sheet stays: " << app->describeTree();
    ASSERT_NO_FATAL_FAILURE(typeAddress(*app, "teal kettle"));
    const std::string search = machine.stub.baseUrl() + "/search?q=teal%20kettle";
    EXPECT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", search}}, 30s)) << search;
    EXPECT_TRUE(shown(*app, "AXWebArea", "Search results", 20s)) << app->describeTree();
    app->screenshot("2-search-on-the-chosen-engine");
}

// Takes a name on the session bus for this test process, which answers no call made to it.
bool holdBusName(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    // The connection stays open, and the name held, until the test process ends.
    return result == 1 /* primary owner */;
}

TEST_F(BrowserWalkDesktopTest, FailuresAreSaidWhereTheyHappen) {
    KV_REQUIRE_DESKTOP();
    // The walk logs out: the program gets a copy of the test program's keyring, which the tests
    // after this one still need signed in.
    const auto keyring = machine.dir / "own.keyring";
    std::filesystem::copy_file(machine.keyring.dir / "secrets.keyring", keyring);
    // The file manager the tests install for other tests is not offered for folders here: its
    // association is removed, and the test holds the file-manager name on the bus so that the bus
    // starts no file manager for it.
    ASSERT_TRUE(holdBusName("org.freedesktop.FileManager1"));
    const auto configDirs = machine.dir / "xdg-config";
    std::filesystem::create_directories(configDirs);
    std::ofstream(configDirs / "mimeapps.list")
        << "[Removed Associations]\ninode/directory=thunar.desktop;\n";
    machine.environment = {{"SECRET_FILE_TEST_PATH", keyring.string()},
                           {"XDG_CONFIG_DIRS", configDirs.string()}};
    auto app = start("https://search.invalid/find");
    ASSERT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", machine.arguments[0]}}, 30s));

    // Words with a search engine setting that is no host.
    ASSERT_NO_FATAL_FAILURE(typeAddress(*app, "teal kettle"));
    const std::string problem =
        "These words cannot be searched: the search engine setting app.search.host "
        "(\u201chttps://search.invalid/"
        "find\u201d) is not a host name. Type an address, or set it to a search engine\u2019s host, such as "
        "search.brave.com.";
    EXPECT_TRUE(shown(*app, "AXLabel", problem) || shown(*app, "AXStaticText", problem))
        << app->describeTree();
    app->screenshot("1-search-setting-explained");
    ASSERT_TRUE(app->press(keys::Escape));

    // A download's folder, with no file manager in this session and no program for folders.
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, machine.stub.url("/pages/downloads.html")));
    auto link = shown(*app, "AXLink", "Get the report", 15s);
    ASSERT_TRUE(link) << app->describeTree();
    ASSERT_TRUE(app->click(*link));
    auto downloads = shown(*app, "AXButton", "Downloads", 20s);
    ASSERT_TRUE(downloads) << app->describeTree();
    ASSERT_TRUE(app->click(*downloads));
    auto row = shown(*app, "AXGroup", "report.bin");
    ASSERT_TRUE(row) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "Done \u00b7 300.0\u00a0kB", 20s)) << app->describeTree();
    app->screenshot("2-download");
    ASSERT_TRUE(app->click(*row));
    // GLib's words for a desktop without a program for folders.
    const std::string folderProblem = "The folder " + (app->home() / "Downloads").string() +
                                      " could not be opened: No application is registered as handling this "
                                      "file. Install a file manager, or open the folder yourself.";
    EXPECT_TRUE(shown(*app, "AXStaticText", folderProblem, 30s)) << app->describeTree();
    // The popover reaches over the page's edge and grew for the line: around it, under the links,
    // the page is drawn, not the window's background (sampled in the gap beside the page).
    auto webArea = shown(*app, "AXWebArea", "Downloads");
    auto lastLink = shown(*app, "AXLink", "Get the endless file");
    ASSERT_TRUE(webArea && lastLink) << app->describeTree();
    const auto backdrop = colourAt({webArea->frame.minX() - 4, webArea->frame.midY()});
    ASSERT_TRUE(backdrop);
    const platform::Rect underLinks{webArea->frame.minX(), lastLink->frame.maxY() + 4, 200, 120};
    auto pageIsClean = [&] { return shareOnScreen(*backdrop, underLinks) == 0; };
    EXPECT_TRUE(eventually(pageIsClean, 5s))
        << "the window's background over the page: " << shareOnScreen(*backdrop, underLinks);
    app->screenshot("3-download-folder-explained");
    ASSERT_TRUE(app->press(keys::Escape));
    EXPECT_TRUE(eventually(pageIsClean, 5s))
        << "the closed popover left the window's background over the page: "
        << shareOnScreen(*backdrop, underLinks);

    // Logged out, on the age confirmation: this machine names no web site for the terms, and no
    // sign-in address.
    auto account = shown(*app, "AXStaticText", "A");
    ASSERT_TRUE(account) << app->describeTree();
    ASSERT_TRUE(app->click(*account));
    auto logOut = shown(*app, "AXButton", "Log out");
    ASSERT_TRUE(logOut) << app->describeTree();
    ASSERT_TRUE(app->click(*logOut));
    // A popover still opening can drop a click: press again while it still offers the button.
    for (int again = 0; again < 2; ++again) {
        if (eventually([&] { return !shown(*app, "AXButton", "Log out", 0s); }, 3s))
            break;
        if (auto still = shown(*app, "AXButton", "Log out", 0s))
            ASSERT_TRUE(app->click(*still));
    }
    auto termsLink = shown(*app, "AXButton", "Terms of Use", 20s);
    ASSERT_TRUE(termsLink) << "the age confirmation: " << app->describeTree();
    ASSERT_TRUE(app->click(*termsLink));
    EXPECT_TRUE(shown(*app, "AXStaticText",
                      "The Terms of Use cannot be shown here: your back end has no page to show. Ask whoever "
                      "runs your back end for the Terms of Use."))
        << app->describeTree();
    app->screenshot("4-terms-explained");

    for (const char* box : {"I am over 18 years old", "I accept Terms of Use", "I accept Privacy Policy"}) {
        auto found = shown(*app, "AXCheckBox", box);
        ASSERT_TRUE(found) << box << ": " << app->describeTree();
        ASSERT_TRUE(app->click(*found)) << box;
    }
    std::optional<FoundWidget> signIn;
    ASSERT_TRUE(eventually(
        [&] {
            signIn = shown(*app, "AXButton", "Sign in", 0s);
            return signIn && app->enabled(*signIn) == true;
        },
        5s))
        << app->describeTree();
    ASSERT_TRUE(app->click(*signIn));
    EXPECT_TRUE(
        shown(*app, "AXStaticText",
              "Signing in failed: Invalid authentication URL. Set \"app.auth.signInHost\" to your back "
              "end\u2019s sign-in address, or remove the setting to sign in on the browser\u2019s own "
              "back end."))
        << app->describeTree();
    std::this_thread::sleep_for(500ms); // the popover's fade, for the picture only
    app->screenshot("5-sign-in-explained");
}

} // namespace
} // namespace kv::test
