// The quick-settings panel in this process over real settings, theme service and back-end client:
// what it shows for stored values, the parallelism field and stepper with the scheduler limit, the
// server picker and the signed-out layout.

#include "app/account/views/QuickSettingsView.h"
#include "app/account/views/testing/QuickSettingsTestServices.h"
#include "app/browser/DefaultBrowserService.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Adds a widget before its children, in depth-first order, so the lookups below return the first
// match from the top of the tree.
void collect(Gtk::Widget& root, std::vector<Gtk::Widget*>& found) {
    found.push_back(&root);
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
        for (auto* child : container->get_children())
            collect(*child, found);
}

const std::string& america = testing::americaURL;
const std::string& asia = testing::asiaURL;

class QuickSettingsViewDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
    }
    // The view leaves the window before it is destroyed, and it goes before the window does. The
    // null check lets this run when show() was never reached, and once more after a test has
    // called it by hand.
    void TearDown() override {
        if (window)
            window->remove();
        view.reset();
        window.reset();
    }
    // Builds a new panel over the fixture's services. Values stored before the call are what the
    // panel opens with. The main loop then runs for 50 ms, so work the panel queued while opening
    // is done before a test looks at it.
    void show() {
        window = std::make_unique<Gtk::Window>();
        view = std::make_unique<QuickSettingsView>(services);
        window->add(*view);
        window->show_all();
        testing::serveFor(50ms);
    }
    // Both the widget type and the accessible name must match, so asking for a Gtk::Switch passes
    // over a label with the same text. Null means the layout has no such control, which some tests
    // expect.
    template <class W> W* named(const std::string& name) {
        std::vector<Gtk::Widget*> widgets;
        collect(*view, widgets);
        for (auto* widget : widgets)
            if (auto* match = dynamic_cast<W*>(widget); match && accessibleNameOf(*widget) == name)
                return match;
        return nullptr;
    }
    Gtk::Label* label(const std::string& text) {
        std::vector<Gtk::Widget*> widgets;
        collect(*view, widgets);
        for (auto* widget : widgets)
            if (auto* l = dynamic_cast<Gtk::Label*>(widget); l && l->get_text() == text)
                return l;
        return nullptr;
    }
    // A Gtk::Button whose label is text.
    Gtk::Button* button(const std::string& text) {
        std::vector<Gtk::Widget*> widgets;
        collect(*view, widgets);
        for (auto* widget : widgets)
            if (auto* b = dynamic_cast<Gtk::Button*>(widget); b && b->get_label() == text)
                return b;
        return nullptr;
    }
    // Walks from the widget up to the panel, since a visible widget inside a hidden parent is not
    // on screen. For null the loop never runs and the result is false.
    bool shown(Gtk::Widget* widget) {
        for (auto* w = widget; w && w != view.get(); w = w->get_parent())
            if (!w->get_visible())
                return false;
        return widget != nullptr;
    }

    // The names below are references into this fixture, so it must come first. Members are
    // destroyed in reverse order, so the view and the window go before the services they use.
    testing::QuickSettingsTestServices fixture;
    AgentSettings& settings = fixture.settings;
    NetworkMonitor& network = fixture.network;
    KevoltaServer& server = fixture.server;
    testing::FakeAccountSession& account = fixture.account;
    std::vector<int>& limits = fixture.limits;
    QuickSettingsServices& services = fixture.services;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<QuickSettingsView> view;
};

TEST_F(QuickSettingsViewDesktopTest, DefaultsShowSingleAgentModeAndADimmedParallelRow) {
    show();
    ASSERT_TRUE(label("Ann"));
    ASSERT_TRUE(label("ann@example.org"));
    auto* single = named<Gtk::Switch>("Single-agent mode (S0)");
    auto* multi = named<Gtk::Switch>("Multi-agent mode (S1)");
    auto* parallel = named<Gtk::Switch>("Allow parallel browsing");
    ASSERT_TRUE(single && multi && parallel);
    EXPECT_TRUE(single->get_active());
    EXPECT_FALSE(multi->get_active());
    EXPECT_FALSE(parallel->is_sensitive());
    // GTK 3 keeps opacity in one byte, so 0.3 is read back as a nearby multiple of 1/255 and an
    // exact comparison would fail.
    EXPECT_NEAR(label("Allow parallel browsing")->get_opacity(), 0.3, 1.0 / 255);
    EXPECT_FALSE(shown(named<Gtk::Entry>("Max parallelism"))) << "parallel browsing is off";
    EXPECT_TRUE(label("Ping No connection"));
    // No main loop runs between these changes and the checks, so the ping line has to follow each
    // change during the set call itself.
    network.connectionType.set(NetworkMonitor::ConnectionType::wifi);
    network.health.set(NetworkMonitor::Health::failed);
    EXPECT_TRUE(
        label("Ping failed: the back end did not answer. Check the connection or choose another server."));
    network.health.set(NetworkMonitor::Health::answered);
    // The label shows whole milliseconds: 87.4 becomes 87.
    network.latency.set(87.4);
    EXPECT_TRUE(label("Ping 87ms"));
}

TEST_F(QuickSettingsViewDesktopTest, SingleAgentModeKeepsStoredParallelBrowsingShownButDisabled) {
    settings.setAllowSubtasks(true);
    // A stored limit of 0 is shown as the word "max", not as a number.
    settings.setMaxParallelism(0);
    show();
    auto* field = named<Gtk::Entry>("Max parallelism");
    ASSERT_TRUE(shown(field));
    EXPECT_FALSE(field->is_sensitive());
    EXPECT_EQ(field->get_text(), "max");
    EXPECT_TRUE(settings.allowSubtasks());
}

TEST_F(QuickSettingsViewDesktopTest, FieldAndStepperStoreTheLimitAndSetTheScheduler) {
    // With the two-level planner on and both systems off the panel is in multi-agent mode, where
    // the parallel row and its field can be used.
    settings.setUse2LevelPlanner(true);
    settings.setIsSystem1Enabled(false);
    settings.setIsSystem2Enabled(false);
    settings.setAllowSubtasks(true);
    show();
    auto* field = named<Gtk::Entry>("Max parallelism");
    ASSERT_TRUE(field && field->is_sensitive());
    // This test has stored no limit yet, so 5 is the value the settings give by themselves.
    EXPECT_EQ(field->get_text(), "5");
    EXPECT_NEAR(label("Allow parallel browsing")->get_opacity(), 1.0, 1.0 / 255);

    struct Case {
        const char* typed;
        std::int64_t stored;
    };
    // The rows run in order on one field, and each expects what is stored afterwards. The refused
    // texts therefore leave the 12 of the first row in place. A leading plus sign is accepted, and
    // 250 shows that typing may go beyond 100, where the Increase button stops.
    const Case cases[] = {{"12", 12},  {"-3", 12},   {"", 12}, {"abc", 12},
                          {"1 2", 12}, {"250", 250}, {"+7", 7}};
    for (const auto& c : cases) {
        field->set_text(c.typed);
        EXPECT_EQ(settings.maxParallelism(), c.stored) << '"' << c.typed << '"';
    }
    // Seven texts were typed but the scheduler heard of three: a refused text does not reach it,
    // and neither does opening the panel.
    EXPECT_EQ(limits, (std::vector<int>{12, 250, 7}));

    auto* increase = named<Gtk::Button>("Increase");
    auto* decrease = named<Gtk::Button>("Decrease");
    ASSERT_TRUE(increase && decrease);
    settings.setMaxParallelism(100);
    increase->clicked();
    EXPECT_EQ(settings.maxParallelism(), 100);
    // The first click goes from 1 to 0 and the second stays at 0, so the stored limit does not
    // turn negative.
    settings.setMaxParallelism(1);
    decrease->clicked();
    decrease->clicked();
    EXPECT_EQ(settings.maxParallelism(), 0);
    EXPECT_EQ(field->get_text(), "max");
    EXPECT_EQ(limits.back(), 0);
}

TEST_F(QuickSettingsViewDesktopTest, TheModeSwitchesSettleAStoredMixInOneMode) {
    settings.setUse2LevelPlanner(true); // with S0 still on: both shown on
    show();
    auto* single = named<Gtk::Switch>("Single-agent mode (S0)");
    auto* multi = named<Gtk::Switch>("Multi-agent mode (S1)");
    EXPECT_TRUE(single->get_active());
    EXPECT_TRUE(multi->get_active());
    EXPECT_TRUE(settings.isSystem1Enabled()) << "showing changes nothing";
    // From the mixed state, switching multi-agent mode off leaves single-agent mode on and turns
    // System2 on in the settings.
    multi->set_active(false);
    EXPECT_TRUE(single->get_active());
    EXPECT_FALSE(multi->get_active());
    EXPECT_TRUE(settings.isSystem2Enabled());
    // One mode has to stay on: switching this one off brings the other back on, though nobody
    // touched it, and turns System2 off again.
    single->set_active(false);
    EXPECT_TRUE(multi->get_active());
    EXPECT_FALSE(settings.isSystem2Enabled());
}

TEST_F(QuickSettingsViewDesktopTest, ServerPicker) {
    show();
    auto* picker = named<Gtk::ComboBoxText>("Server");
    ASSERT_TRUE(picker);
    // Each option's id is its base address, so the picker's choice compares directly with the
    // client's address. No server was chosen here, so the America address is the one in use.
    EXPECT_EQ(picker->get_active_id(), america);
    picker->set_active_id(asia);
    EXPECT_EQ(server.chosenServerURL(), asia);

    // Another server (chosen by the latency test) marks no option.
    server.setChosenServerURL("https://eu.example");
    // A second panel is built because the point is what the picker shows when it opens on an
    // address outside its options.
    view.reset();
    window.reset();
    show();
    // GTK returns -1 when no row is active.
    EXPECT_EQ(named<Gtk::ComboBoxText>("Server")->get_active_row_number(), -1);
}

TEST_F(QuickSettingsViewDesktopTest, SignedOutLayout) {
    // Signing out comes before show(), so the panel is built signed out from the start.
    account.profile.set(std::nullopt);
    show();
    EXPECT_TRUE(button("Sign in"));
    EXPECT_FALSE(button("Log out"));
    EXPECT_FALSE(named<Gtk::Switch>("Single-agent mode (S0)"));
    EXPECT_FALSE(label("Ann"));
    EXPECT_TRUE(named<Gtk::Button>("Sunset")) << "the theme row stays";
    EXPECT_TRUE(named<Gtk::ComboBoxText>("Server"));

    // The profile has an email address but no name, so the header must fall back to "no name".
    // Signing in happens while the panel is open.
    account.profile.set(KevoltaUser{"u1", std::nullopt, "ann@example.org", std::nullopt});
    // The new layout may come on a later turn of the main loop, so the loop runs until "Log out"
    // appears.
    testing::serveUntil([&] { return button("Log out") != nullptr; });
    EXPECT_TRUE(label("no name"));
    EXPECT_FALSE(button("Sign in"));
}

// Each panel asks anew whether this browser opens web links (for "http", or else "https"), so a
// change of the default made while a panel was closed shows in the next one.
TEST_F(QuickSettingsViewDesktopTest, EachPanelChecksTheDefaultBrowserWhenItOpens) {
    // The lookup below captures these by reference, so a change made between two panels is what
    // the next panel's check sees.
    std::optional<std::string> httpHandler = "other.desktop";
    std::optional<std::string> httpsHandler = "kevolta.desktop";
    std::vector<std::string> asked;
    services.makeDefaultBrowserService = [&] {
        return std::make_unique<DefaultBrowserService>("kevolta.desktop", [&](const std::string& scheme) {
            asked.push_back(scheme);
            return scheme == "http" ? httpHandler : httpsHandler;
        });
    };
    show();
    EXPECT_TRUE(view->isDefaultBrowser());
    // "http" belongs to another program, so the check goes on to "https", which names this browser
    // and makes the answer true.
    EXPECT_EQ(asked, (std::vector<std::string>{"http", "https"}));

    // Closes the first panel by hand. The fixture and its services stay, so only the panel is new
    // afterwards.
    TearDown();
    // Now "https" has no handler and "http" still names another program, so neither scheme
    // matches.
    httpsHandler = std::nullopt;
    asked.clear();
    show();
    EXPECT_FALSE(view->isDefaultBrowser());
    // The list was cleared, so both schemes appearing again proves that the second panel asked for
    // itself and did not reuse the first answer.
    EXPECT_EQ(asked, (std::vector<std::string>{"http", "https"}));
}

} // namespace
} // namespace kv::app
