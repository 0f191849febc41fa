#pragma once
// The model section of the settings sheet: the endpoint of an OpenAI-compatible server with its model
// name and key, or a GGUF file chosen with a file chooser; "Save" stores them (ModelSettingsStore)
// and "Test" asks the model as the fields name it, typed and not stored, one short question with a
// picture off the main thread and shows its answer (saying so when the model did not take the picture)
// or the exact error in the section. The key field is masked and never filled from the store: it
// says whether a key is stored, and typing replaces it. When no keyring runs to keep the key, the
// section says so and what to install, and offers to keep the key for this session only (in the
// program's memory, until it closes). Main thread only.

#include "app/account/views/ModelCheck.h"
#include "app/account/views/ModelSettingsStore.h"
#include "llm/Configuration.h"
#include "platform/core/WorkQueue.h"
#include "platform/secrets/SessionSecretStore.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechooserbutton.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>

namespace kv::app {

struct ModelSettingsServices {
    platform::Settings& settings;
    platform::SecretStore& secrets;
    // What the model source reads: the settings and secrets above, and the environment.
    llm::Configuration configuration;
    // The secrets above, when the program can keep a key for this session only (no keyring runs).
    platform::SessionSecretStore* session = nullptr;
};

class ModelSettingsView : public Gtk::Box {
public:
    explicit ModelSettingsView(ModelSettingsServices services);
    ~ModelSettingsView() override;

private:
    void load();
    void showKeyState();
    bool keyHeldForSession() const;
    bool save();
    void test();
    void showOutcome(const std::expected<ModelCheckAnswer, std::string>& outcome);
    void setStatus(const std::string& status, const std::string& detail);

    ModelSettingsServices services_;
    ModelSettingsStore store_;
    Gtk::Entry endpoint_;
    Gtk::Entry name_;
    Gtk::Entry key_;
    Gtk::Button removeKey_{"Remove key"};
    Gtk::FileChooserButton file_{"Choose a GGUF model file"};
    Gtk::Button clearFile_{"Clear file"};
    Gtk::Button test_{"Test"};
    Gtk::Button keepForSession_{"Keep for this session only"};
    Gtk::Label status_;
    Gtk::Label detail_;
    // The test's worker; its jobs are cancelled and joined when the section goes.
    std::unique_ptr<platform::WorkQueue> worker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kv::app
