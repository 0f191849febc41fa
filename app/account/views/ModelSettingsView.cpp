/*
 * Builds the form for the model settings and connects it to the store and to a trial request. Save
 * passes the fields to the store and shows the outcome; Test leaves the store alone and asks the
 * model on a worker queue with the fields as typed. The worker never touches a widget: its result
 * is posted to the main thread, where a shared flag tells whether the view still exists. What the
 * key field says about a stored key is refreshed after loading, a full save and a removal.
 */
#include "app/account/views/ModelSettingsView.h"

#include "app/account/views/SettingsSectionText.h"
#include "app/ui/AccessibleNames.h"
#include "backend/model/ModelSettings.h"
#include "platform/core/MainActor.h"

#include <gtkmm/filefilter.h>
#include <gtkmm/grid.h>

#include <algorithm>
#include <cstring>

namespace kv::app {

namespace {

// The first three are placeholders of the key field, chosen by showKeyState. The stored key itself
// is not put in the field.
constexpr const char* keyStoredText = "Stored in the keyring; type to replace it";
constexpr const char* noKeyText = "Not needed by most local servers";
constexpr const char* keyForSessionText = "Kept until Kevolta closes; type to replace it";
constexpr const char* savedForSessionText =
    "Saved. The key is kept for this session only: no keyring is running, so Kevolta forgets it when it "
    "closes. Install gnome-keyring to keep it. The next task uses this model.";

// The label is managed, so the container it is added to owns it and deletes it.
Gtk::Label& rowLabel(const std::string& text) {
    auto& label = *Gtk::make_managed<Gtk::Label>(text);
    label.set_xalign(0);
    return label;
}

} // namespace

// The store is built from the member services_, because the parameter has been moved from by then.
ModelSettingsView::ModelSettingsView(ModelSettingsServices services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), services_(std::move(services)),
      store_(services_.settings, services_.secrets) {
    set_border_width(8);
    packSectionHeading(*this, "Model",
                       "Tasks are planned by your own language model: the address of an OpenAI-compatible "
                       "server (a hosted provider, or one running on this computer) with its model name "
                       "and key, or a GGUF model file run on this computer when no address is given.");

    auto& grid = *Gtk::make_managed<Gtk::Grid>();
    grid.set_row_spacing(8);
    grid.set_column_spacing(10);
    endpoint_.set_placeholder_text("https://api.example.com/v1");
    // This hides the typed characters. The input purpose below is only a hint to input methods.
    key_.set_visibility(false);
    key_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    // Wide enough for the longest of its placeholders, which say what is kept.
    key_.set_width_chars(
        int(std::max({std::strlen(keyStoredText), std::strlen(noKeyText), std::strlen(keyForSessionText)})));
    auto filter = Gtk::FileFilter::create();
    filter->set_name("GGUF models");
    filter->add_pattern("*.gguf");
    file_.add_filter(filter);
    // One entry for each grid row: the label, the field, and a button for the third column or null
    // when the row has none.
    const struct {
        const char* name;
        Gtk::Widget* field;
        Gtk::Widget* extra;
    } rows[] = {{"Endpoint URL", &endpoint_, nullptr},
                {"Model name", &name_, nullptr},
                {"API key", &key_, &removeKey_},
                {"GGUF model file", &file_, &clearFile_}};
    int top = 0;
    for (const auto& row : rows) {
        // The label beside a field is not linked to it, so the field gets the same text as its
        // accessible name.
        setAccessibleName(*row.field, row.name);
        row.field->set_hexpand(true);
        grid.attach(rowLabel(row.name), 0, top);
        grid.attach(*row.field, 1, top);
        if (row.extra)
            grid.attach(*row.extra, 2, top);
        ++top;
    }
    pack_start(grid, Gtk::PACK_SHRINK);

    auto& buttons = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto& saveButton = *Gtk::make_managed<Gtk::Button>("Save");
    buttons.pack_start(saveButton, Gtk::PACK_SHRINK);
    buttons.pack_start(test_, Gtk::PACK_SHRINK);
    pack_start(buttons, Gtk::PACK_SHRINK);
    pack_start(wrapped(status_), Gtk::PACK_SHRINK);
    keepForSession_.set_halign(Gtk::ALIGN_START);
    // Without this, a show_all on the window would reveal the button. It appears only when save
    // finds no keyring to take the key.
    keepForSession_.set_no_show_all(true);
    pack_start(keepForSession_, Gtk::PACK_SHRINK);
    pack_start(wrapped(detail_), Gtk::PACK_SHRINK);

    saveButton.signal_clicked().connect([this] { save(); });
    test_.signal_clicked().connect(sigc::mem_fun(*this, &ModelSettingsView::test));
    endpoint_.signal_activate().connect([this] { save(); });
    name_.signal_activate().connect([this] { save(); });
    key_.signal_activate().connect([this] { save(); });
    removeKey_.signal_clicked().connect([this] {
        if (auto removed = store_.removeKey(); !removed)
            setStatus(removed.error().message, "");
        else
            setStatus("The key was removed.", "");
        // Run after a failure too, so that the placeholder and the Remove button show what the
        // store really holds.
        showKeyState();
    });
    // Only empties the chooser. The stored path goes at the next save, which then gets an empty
    // file name.
    clearFile_.signal_clicked().connect([this] { file_.unselect_all(); });
    keepForSession_.signal_clicked().connect([this] {
        if (!services_.session)
            return;
        // The refused save left the typed key in its field, so after the switch the same save is
        // simply run again with it.
        services_.session->keepForSession();
        keepForSession_.hide();
        save();
    });
    load();
}

// The flag is cleared first. An outcome already posted to the main thread may run after the view
// is gone; it holds its own share of the flag and then does nothing.
ModelSettingsView::~ModelSettingsView() {
    *alive_ = false;
    // Cancels a test under way and waits for it: the model client stops at its token.
    worker_.reset();
}

// The key field is left alone; only its placeholder tells whether a key is stored.
void ModelSettingsView::load() {
    const auto stored = store_.entries();
    endpoint_.set_text(stored.endpoint);
    name_.set_text(stored.name);
    if (!stored.file.empty())
        file_.set_filename(stored.file);
    showKeyState();
}

// False as well when the view was given no session store.
bool ModelSettingsView::keyHeldForSession() const {
    return services_.session && services_.session->heldForSession(backend::modelApiKeyAccount);
}

void ModelSettingsView::showKeyState() {
    const bool stored = store_.hasKey();
    // The order matters: without a stored key the session is not asked, and a key that is stored
    // but not held for the session counts as kept in the keyring.
    key_.set_placeholder_text(!stored ? noKeyText : keyHeldForSession() ? keyForSessionText : keyStoredText);
    removeKey_.set_sensitive(stored);
}

// Returns whether the entries are in effect. This includes the case where the settings file could
// not be written, since they still hold in this process.
bool ModelSettingsView::save() {
    const std::string typedKey = key_.get_text();
    auto saved = store_.save(
        {.endpoint = endpoint_.get_text(), .name = name_.get_text(), .file = file_.get_filename()},
        typedKey.empty() ? std::nullopt : std::optional(typedKey));
    if (!saved) {
        // A refused key stays in its field, so that it is not lost; it is not reported as stored.
        setStatus(saved.error().message, "");
        // Keeping the key for the session is offered only when no keyring runs and there is a
        // session store to hold it; a key refused for another reason does not bring up the button.
        keepForSession_.set_visible(saved.error().kind == ModelSettingsSaveError::Kind::noKeyring &&
                                    services_.session);
        return saved.error().kind == ModelSettingsSaveError::Kind::notWritten;
    }
    keepForSession_.hide();
    // A placeholder shows only in an empty field, so the typed key is cleared for the new state to
    // be seen.
    key_.set_text("");
    showKeyState();
    setStatus(keyHeldForSession() ? savedForSessionText : modelSettingsSavedText, "");
    return true;
}

void ModelSettingsView::test() {
    // The fields as typed are tried, not stored: only Save (or Enter in a field) keeps them.
    const auto typed = cleanModelEntries(
        {.endpoint = endpoint_.get_text(), .name = name_.get_text(), .file = file_.get_filename()});
    // A bad endpoint is reported here with the same message as a save gives, before a worker is
    // started.
    if (!typed) {
        setStatus(typed.error().message, "");
        return;
    }
    const std::string typedKey = key_.get_text();
    // An empty key field is passed as no key, so the test uses the stored one.
    auto configuration = withTypedModel(services_.configuration, *typed,
                                        typedKey.empty() ? std::nullopt : std::optional(typedKey));
    // Made at the first test and kept for later ones.
    if (!worker_)
        worker_ = std::make_unique<platform::WorkQueue>(
            platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::serial, .name = "kv-model-test"});
    // Stays off until showOutcome turns it on again, so one click cannot queue a second request
    // behind the first.
    test_.set_sensitive(false);
    setStatus("Asking the model\u2026", "");
    // The configuration is moved into the task because the worker must not read the widgets. The
    // view's pointer is only passed along on the worker and used on the main thread after the flag
    // is checked.
    worker_->post([configuration = std::move(configuration), alive = alive_,
                   this](const platform::CancellationToken& token) {
        auto outcome = checkModel(configuration, token);
        // A cancelled test reports nothing, as its error would only tell of the cancellation.
        if (token.isCancelled())
            return;
        // The check and the use of the view happen in one task on the main thread, where the view
        // is also destroyed, so it cannot go away between them.
        platform::MainActor::post([alive, this, outcome = std::move(outcome)] {
            if (*alive)
                showOutcome(outcome);
        });
    });
}

void ModelSettingsView::showOutcome(const std::expected<ModelCheckAnswer, std::string>& outcome) {
    test_.set_sensitive(true);
    // An answer without the picture is still a success, but the status adds a warning. The model's
    // own text goes to the detail line in both kinds of success, the error text after a failure.
    if (outcome && !outcome->tookImage)
        setStatus("The model answered (" + outcome->model +
                      "), but it did not accept an image: tasks send "
                      "screenshots of the page, so choose a model that reads images.",
                  outcome->answer);
    else if (outcome)
        setStatus("The model answered (" + outcome->model + "):", outcome->answer);
    else
        setStatus("The test failed:", outcome.error());
}

void ModelSettingsView::setStatus(const std::string& status, const std::string& detail) {
    status_.set_text(status);
    detail_.set_text(detail);
    // Hidden when empty, so that a status without detail leaves no blank line and no text from an
    // earlier test.
    detail_.set_visible(!detail.empty());
}

} // namespace kv::app
