// The settings sheet in this process: the key typed in the masked field reaches the application
// state on every edit, is shown again by the next sheet and is gone after a restart; the switch is the
// sheet's own; the rows follow sign-out; a model key the keyring refuses is reported as not saved; the
// key field's placeholder shows whole.

#include "app/account/views/APIKeySettingsView.h"
#include "app/account/views/SettingsView.h"
#include "app/account/views/testing/QuickSettingsTestServices.h"
#include "app/account/views/testing/RefusingSecretStore.h"
#include "app/account/views/testing/WidgetsOfType.h"
#include "app/services/GlobalVariables.h"
#include "app/ui/testing/KitTestSession.h"
#include "backend/model/ModelSettings.h"
#include "platform/secrets/SecretStore.h"
#include "tests/support/Desktop.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include <map>
#include <optional>
#include <string>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

using testing::widgetsOfType;

class SettingsViewDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
        globals = std::make_unique<GlobalVariables>(fixture.store, secrets,
                                                    [](std::function<void(bool)> answer) { answer(true); });
    }
    void TearDown() override { close(); }
    SettingsView& present(SettingsSection section = SettingsSection::account) {
        return present(secrets, section);
    }
    SettingsView& present(platform::SecretStore& keyring, SettingsSection section) {
        window = std::make_unique<Gtk::Window>();
        sheet = std::make_unique<SettingsView>(
            SettingsSheetServices{.account = fixture.account,
                                  .globals = *globals,
                                  .model = {.settings = fixture.store,
                                            .secrets = keyring,
                                            .configuration = llm::Configuration(
                                                llm::defaultConfigurationSources(fixture.store, keyring))}},
            section, [this] { ++dismissals; });
        window->add(*sheet);
        window->show_all();
        testing::serveFor(30ms);
        return *sheet;
    }
    void close() {
        if (window)
            window->remove();
        sheet.reset();
        window.reset();
    }
    bool hasLabel(const std::string& text) {
        for (auto* label : widgetsOfType<Gtk::Label>(*sheet))
            if (label->get_text() == text)
                return true;
        return false;
    }

    testing::QuickSettingsTestServices fixture;
    platform::MemorySecretStore secrets;
    std::unique_ptr<GlobalVariables> globals;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<SettingsView> sheet;
    int dismissals = 0;
};

// The key lives in the application's memory only: every edit reaches it, the next sheet of the same
// run shows it, Verify prints its first characters and changes nothing, and a restart (a new
// application state over the same settings file and keyring) starts with an empty field.
TEST_F(SettingsViewDesktopTest, TheKeyIsKeptInMemoryUntilTheProgramQuits) {
    present();
    auto* key = widgetsOfType<Gtk::Entry>(*widgetsOfType<APIKeySettingsView>(*sheet).front()).front();
    EXPECT_FALSE(key->get_visibility());
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(key->gobj()))),
              ATK_ROLE_PASSWORD_TEXT);
    key->set_text("sk-ant-test");
    EXPECT_EQ(globals->anthropicKey, "sk-ant-test") << "every edit reaches the application state";
    widgetsOfType<Gtk::Switch>(*sheet).front()->set_active(true);

    const auto untouched = [&](const char* when) {
        EXPECT_EQ(globals->anthropicKey, "sk-ant-test") << when;
        EXPECT_EQ(globals->modelKeyMap["anthropic"], "") << when << ": the provider key is another one";
        EXPECT_EQ(secrets.lookup("anthropicKey").value_or(std::nullopt), std::nullopt) << when;
        EXPECT_FALSE(fixture.store.value("anthropicKey")) << when;
    };
    ::testing::internal::CaptureStdout();
    for (auto* button : widgetsOfType<Gtk::Button>(*sheet))
        if (atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(button->gobj()))) ==
            std::string("Verify"))
            button->clicked();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Verifying API key: sk-an...\n");
    untouched("after Verify");
    close();
    untouched("after the sheet closed");

    present();
    EXPECT_EQ(
        widgetsOfType<Gtk::Entry>(*widgetsOfType<APIKeySettingsView>(*sheet).front()).front()->get_text(),
        "sk-ant-test");
    EXPECT_FALSE(widgetsOfType<Gtk::Switch>(*sheet).front()->get_active())
        << "the switch is forgotten with the sheet";
    close();

    globals = std::make_unique<GlobalVariables>(fixture.store, secrets,
                                                [](std::function<void(bool)> answer) { answer(true); });
    present();
    EXPECT_EQ(
        widgetsOfType<Gtk::Entry>(*widgetsOfType<APIKeySettingsView>(*sheet).front()).front()->get_text(), "")
        << "the key is gone after a restart";
}

TEST_F(SettingsViewDesktopTest, AKeyTheKeyringRefusesIsReportedAsNotSavedAndKeptInItsField) {
    testing::RefusingSecretStore refusing;
    present(refusing, SettingsSection::model);
    EXPECT_EQ(sheet->section(), SettingsSection::model);
    auto* model = widgetsOfType<ModelSettingsView>(*sheet).front();
    EXPECT_TRUE(model->is_visible() && model->get_mapped()) << "the sheet opens at the model";
    const auto entries = widgetsOfType<Gtk::Entry>(*model);
    ASSERT_EQ(entries.size(), 3u);
    // Endpoint, model name and the masked key, told apart by their accessible names.
    std::map<std::string, Gtk::Entry*> byName;
    for (auto* entry : entries)
        byName[atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(entry->gobj())))] = entry;
    ASSERT_TRUE(byName.contains("Endpoint URL") && byName.contains("Model name") &&
                byName.contains("API key"));
    byName["Endpoint URL"]->set_text("https://models.example/v1");
    byName["Model name"]->set_text("small-model");
    auto* key = byName["API key"];
    ASSERT_FALSE(key->get_visibility()) << "the key is masked";
    key->set_text("sk-refused-1");
    for (auto* button : widgetsOfType<Gtk::Button>(*model))
        if (button->get_label() == "Save")
            button->clicked();
    testing::serveFor(30ms);

    bool reported = false;
    for (auto* label : widgetsOfType<Gtk::Label>(*model)) {
        EXPECT_NE(label->get_text(), modelSettingsSavedText);
        // A keyring that refuses and a keyring that is not running are told apart; both keep nothing.
        const std::string text = label->get_text().raw();
        reported = reported || (text.starts_with("Not saved: ") && text.ends_with("Nothing was changed."));
        EXPECT_EQ(label->get_text().raw().find("sk-refused-1"), std::string::npos);
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(key->get_text(), "sk-refused-1") << "the refused key is not lost";
    EXPECT_FALSE(fixture.store.value(backend::modelEndpointKey)) << "nothing else was saved";
}

// The key field says what is kept (nothing, a key in the keyring) in its placeholder, shown whole.
TEST_F(SettingsViewDesktopTest, TheKeyFieldsPlaceholderFitsInTheField) {
    const struct {
        const char* name;
        std::optional<std::string> storedKey;
    } cases[] = {{"no key", std::nullopt}, {"a key in the keyring", "sk-stored-1"}};
    for (const auto& [name, storedKey] : cases) {
        SCOPED_TRACE(name);
        if (storedKey)
            ASSERT_TRUE(secrets.store(backend::modelApiKeyAccount, *storedKey));
        present(SettingsSection::model);
        Gtk::Entry* key = nullptr;
        for (auto* entry : widgetsOfType<Gtk::Entry>(*widgetsOfType<ModelSettingsView>(*sheet).front()))
            if (std::string(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(entry->gobj())))) ==
                "API key")
                key = entry;
        ASSERT_TRUE(key);
        const Glib::ustring placeholder = key->get_placeholder_text();
        ASSERT_FALSE(placeholder.empty());
        int textWidth = 0;
        int textHeight = 0;
        key->create_pango_layout(placeholder)->get_pixel_size(textWidth, textHeight);
        GdkRectangle area{};
        gtk_entry_get_text_area(key->gobj(), &area);
        EXPECT_LE(textWidth, area.width) << "'" << placeholder << "' is cut";
        close();
    }
}

TEST_F(SettingsViewDesktopTest, RowsFollowTheSignedInUser) {
    present();
    EXPECT_TRUE(hasLabel("User Profile"));
    EXPECT_TRUE(hasLabel("User Name: Ann"));
    EXPECT_TRUE(hasLabel("User Email: ann@example.org"));
    fixture.account.signOut();
    EXPECT_TRUE(hasLabel("User Name: Unnamed user"));
    EXPECT_TRUE(hasLabel("User Email: No email"));
}

} // namespace
} // namespace kv::app
