// Memos end to end in this process: a browser window of real web views with the memo panel beside
// its pages. The user signs in on a loopback page with the real keyboard and pointer; leaving the
// page lists a memo whose card shows the user name and a masked password; the card's "Open and fill"
// opens the page in a new selected tab with both fields filled, and the same form on another port
// (another origin) stays empty although that tab fills after every load.

#include "app/account/views/BrowserMemoBrowsing.h"
#include "app/account/views/MemoItemView.h"
#include "app/account/views/MemoView.h"
#include "app/account/views/MemoViewServices.h"
#include "app/account/views/testing/WidgetsOfType.h"
#include "app/browser/JavaScriptPasswordsAdapter.h"
#include "app/browser/KevoltaWebView.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/services/memo/MemoManager.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/testing/KitTestSession.h"
#include "platform/input/TextTyper.h"
#include "platform/input/linux/X11InputSink.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::serveFor;
using desktop::serveUntil;
using desktop::valueOf;

using testing::widgetsOfType;

// How long a step may take before the test calls it hung: pages load in web processes that a busy
// machine starts slowly.
constexpr auto kHangGuard = 30s;

// Where the widget is on the screen.
platform::Rect screenFrame(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, originX = 0, originY = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return {double(originX + x), double(originY + y), double(allocation.width), double(allocation.height)};
}

class MemoFillDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_TRUE(testing::startKitSession());
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
        site = std::make_unique<kv::test::StubServer>(stubOptions);
        otherSite = std::make_unique<kv::test::StubServer>(stubOptions);
        auto options = std::make_shared<WebViewOptions>();
        options->memos = &memos;
        window = std::make_unique<desktop::BrowserDesktopWindow>(options, 1100, 640);
        tab = window->browser->createTab({});
        browsing = std::make_unique<BrowserMemoBrowsing>(window->browser, tab);
        services = std::make_unique<MemoViewServices>(MemoViewServices{memos, *browsing, window->timers});
        panel = std::make_unique<MemoView>(*services);
        besidePages();
    }
    void TearDown() override {
        if (panel && panel->get_parent())
            panel->get_parent()->remove(*panel);
        panel.reset();
        tab.reset();
        window.reset();
    }

    // The window shows the page area with the memo panel at its right.
    void besidePages() {
        GtkWidget* pages = window->pageArea->widget();
        g_object_ref(pages);
        gtk_container_remove(GTK_CONTAINER(window->window), pages);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_pack_start(GTK_BOX(row), pages, TRUE, TRUE, 0);
        g_object_unref(pages);
        panel->set_size_request(340, -1);
        gtk_box_pack_end(GTK_BOX(row), GTK_WIDGET(panel->gobj()), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window->window), row);
        gtk_widget_show_all(window->window);
    }

    static KevoltaWebView& viewOf(const BrowserTabPtr& shown) {
        return static_cast<KevoltaWebView&>(shown->webView());
    }
    std::string loginUrl(const kv::test::StubServer& server) { return server.url("/pages/login.html"); }

    // Clicks the centre of the rectangle (screen pixels) with the real pointer.
    void clickAt(const platform::Rect& frame) {
        ASSERT_TRUE(input->moveTo(frame.center()));
        ASSERT_TRUE(input->buttonDown(platform::MouseButton::left));
        ASSERT_TRUE(input->buttonUp(platform::MouseButton::left));
    }
    // Clicks the page's element with this id and waits until it holds the focus.
    void clickField(KevoltaWebView& view, const std::string& id) {
        const auto box = nlohmann::json::parse(
            desktop::callInPage(view,
                                "const r = document.getElementById(id).getBoundingClientRect();"
                                "return [r.left, r.top, r.width, r.height];",
                                {{"id", id}}),
            nullptr, false);
        ASSERT_TRUE(box.is_array()) << box;
        const double zoom = webkit_web_view_get_zoom_level(view.webView());
        const auto page = screenFrame(GTK_WIDGET(view.webView()));
        clickAt({page.minX() + zoom * box[0].get<double>(), page.minY() + zoom * box[1].get<double>(),
                 zoom * box[2].get<double>(), zoom * box[3].get<double>()});
        ASSERT_TRUE(serveUntil(
            [&] {
                return desktop::callInPage(view, "return document.activeElement.id;") == "\"" + id + "\"";
            },
            kHangGuard))
            << id << " takes the focus";
    }
    // Clicks the field, types the text and waits until the page holds it (a click can overtake
    // keys the page has not handled yet).
    void typeInto(KevoltaWebView& view, const std::string& id, const std::string& text) {
        clickField(view, id);
        platform::TextTyper typer(*input, nullptr, {.pasteFallback = platform::PasteFallback::never});
        ASSERT_TRUE(typer.type(text));
        ASSERT_TRUE(serveUntil([&] { return valueOf(view, id) == text; }, kHangGuard)) << valueOf(view, id);
    }
    void press(platform::Keysym key) {
        ASSERT_TRUE(input->keyDown(key));
        ASSERT_TRUE(input->keyUp(key));
    }

    MemoItemView* cardOf(const MemoPtr& memo) {
        for (auto* card : widgetsOfType<MemoItemView>(*panel))
            if (card->memo() == memo)
                return card;
        return nullptr;
    }
    static Gtk::Button* toolNamed(Gtk::Widget& card, const std::string& name) {
        for (auto* button : widgetsOfType<Gtk::Button>(card))
            if (accessibleNameOf(*button) == name)
                return button;
        return nullptr;
    }

    // The whole window, panel included, as a test artefact.
    void saveWindow(const std::string& name) {
        serveFor(100ms); // the last change drawn
        auto capture = platform::X11ScreenCapture::open();
        ASSERT_TRUE(capture);
        auto image = capture->captureWindow(gdk_x11_window_get_xid(gtk_widget_get_window(window->window)));
        ASSERT_TRUE(image);
        auto png = image->encodePng();
        ASSERT_TRUE(png);
        std::ofstream(kv::test::artefactDir() / (name + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }

    MemoManager memos;
    std::unique_ptr<kv::test::StubServer> site;
    std::unique_ptr<kv::test::StubServer> otherSite;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    std::unique_ptr<BrowserMemoBrowsing> browsing;
    std::unique_ptr<MemoViewServices> services;
    std::unique_ptr<MemoView> panel;
    std::unique_ptr<platform::X11InputSink> input;
};

TEST_F(MemoFillDesktop, ASignInBecomesAMemoThatFillsItsPageOnlyOnItsOrigin) {
    KV_REQUIRE_DESKTOP();
    auto sink = platform::X11InputSink::open();
    ASSERT_TRUE(sink) << platform::toString(sink.error());
    input = std::move(*sink);
    gtk_window_present(GTK_WINDOW(window->window));
    ASSERT_TRUE(serveUntil([&] { return gtk_window_is_active(GTK_WINDOW(window->window)); }, kHangGuard));

    // Signing in with the keyboard.
    ASSERT_TRUE(desktop::loadAndWait(*tab, loginUrl(*site)));
    // The user starts once the tab shows the page's address: fields typed before it settles would
    // be saved as a memo of their own when it does.
    ASSERT_TRUE(serveUntil([&] { return tab->url.get() == loginUrl(*site); }, kHangGuard));
    auto& page = viewOf(tab);
    typeInto(page, "username", "ann");
    typeInto(page, "password", "s3cret");
    press(platform::keysym::Return);
    ASSERT_TRUE(serveUntil([&] { return tab->pageTitle.get() == "Welcome - Example Account"; }, kHangGuard))
        << tab->pageTitle.get();
    auto captured = [&] {
        std::map<std::string, std::string> values;
        for (const auto& field : page.passwordsAdapter().capturedFields())
            values[field.id.value_or("")] = field.value.value_or("");
        return values;
    };
    const std::map<std::string, std::string> typed{{"password", "s3cret"}, {"username", "ann"}};
    ASSERT_TRUE(serveUntil([&] { return captured() == typed; }, kHangGuard))
        << ::testing::PrintToString(captured());

    // Leaving the page lists one memo: the user name in the clear, the password masked.
    ASSERT_TRUE(desktop::loadAndWait(*tab, site->url("/pages/go.html")));
    ASSERT_EQ(memos.memos.get().size(), 1u);
    const auto memo = memos.memos.get().front();
    EXPECT_EQ(memo->url(), loginUrl(*site));
    ASSERT_TRUE(serveUntil([&] { return cardOf(memo) != nullptr; }, kHangGuard))
        << "the panel shows the memo";
    auto* card = cardOf(memo);
    struct Shown {
        std::string key;
        std::string value;
        bool visible;
    };
    std::vector<Shown> shown;
    const auto entries = widgetsOfType<Gtk::Entry>(*card);
    ASSERT_EQ(entries.size() % 2, 0u);
    for (std::size_t i = 0; i < entries.size(); i += 2)
        shown.push_back(
            {entries[i]->get_text(), entries[i + 1]->get_text(), entries[i + 1]->get_visibility()});
    // The pairs follow the order of the last edits, which the page's change events decide.
    std::ranges::sort(shown, {}, &Shown::key);
    ASSERT_EQ(shown.size(), 2u);
    const Shown expected[] = {{"Password", "s3cret", false}, {"Username", "ann", true}};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(shown[i].key, expected[i].key);
        EXPECT_EQ(shown[i].value, expected[i].value);
        EXPECT_EQ(shown[i].visible, expected[i].visible);
    }
    saveWindow("memo-listed");

    // "Open and fill" on the card, right after leaving (the first tab's own address still names the
    // sign-in page for a second): a new selected tab with both fields filled.
    Gtk::Button* open = nullptr;
    ASSERT_TRUE(serveUntil(
        [&] {
            open = toolNamed(*card, "Open and fill");
            return open && open->get_mapped() && open->get_allocated_width() > 1;
        },
        kHangGuard))
        << "the card shows its tools";
    clickAt(screenFrame(GTK_WIDGET(open->gobj())));
    ASSERT_TRUE(serveUntil([&] { return window->browser->browserTabs.get().size() == 2u; }, kHangGuard));
    const auto opened = window->browser->selectedBrowserTab.get();
    ASSERT_TRUE(opened);
    ASSERT_NE(opened, tab) << "the new tab is selected";
    auto& filled = viewOf(opened);
    EXPECT_TRUE(serveUntil([&] { return valueOf(filled, "password") == "s3cret"; }, kHangGuard))
        << valueOf(filled, "password");
    EXPECT_EQ(valueOf(filled, "username"), "ann");
    EXPECT_EQ(opened->webView().uri(), loginUrl(*site));

    // The same form on another port: the tab fills after every load, but finds no memo there.
    ASSERT_TRUE(filled.passwords().attemptContinuousAutoFill);
    ASSERT_TRUE(desktop::loadAndWait(*opened, loginUrl(*otherSite)));
    serveFor(400ms); // past the fill that follows a finished load
    EXPECT_EQ(valueOf(filled, "username"), "");
    EXPECT_EQ(valueOf(filled, "password"), "");
    EXPECT_EQ(memos.memos.get().size(), 1u) << "filled values are not captured again";
}

} // namespace
} // namespace kv::app
