/*
 * Builds the controls for picking a model, typing a query and toggling two features, and runs the
 * query as a background task. The widgets write into the shared panel state, and submitting copies
 * what the request needs into a ModelChatRun, so later edits do not change a request under way.
 * The task adds a screenshot if one is wanted, builds the body, sends it, and hands the reply text
 * back through postToPanel. The feature menu does not follow the state by itself:
 * refreshFeatureMenu has to run after a change of model or flag.
 */
#include "app/devtools/testing/ModelChatRow.h"

#include "app/account/AuthenticationManager.h"
#include "app/devtools/testing/ModelChatReply.h"
#include "app/devtools/testing/ModelChatRequest.h"
#include "app/devtools/testing/ModelFeatureDefaults.h"
#include "app/devtools/testing/PanelControls.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/services/Logger.h"
#include "app/services/server/AppVersion.h"
#include "app/services/server/KevoltaServer.h"
#include "app/ui/SymbolIcons.h"

#include <atkmm/object.h>
#include <gtkmm/label.h>

#include <iostream>

namespace kv::app {
namespace {

// What one model chat test sends, read on the main thread when the query is submitted.
struct ModelChatRun {
    PanelTarget target;
    ModelChatInput input;
    bool includeImage = false;
    std::string apiKey;
    ModelChatEndpoints endpoints;
};

// Each step depends on the one before, and the first that yields nothing ends the attempt with an
// empty result, which the caller treats as a reason not to send.
std::optional<ModelChatScreenshot> screenshotFor(const PanelTarget& target) {
    auto tab = target.liveTab();
    if (!tab)
        return std::nullopt;
    if (!target.accessibilityReady())
        return std::nullopt;
    auto image = panelVisionSensor(target, tab).captureWebViewWindow(WithCursor::no);
    if (!image)
        return std::nullopt;
    auto jpeg = image->jpegBase64(0.5);
    if (!jpeg)
        return std::nullopt;
    // The length is logged before the next line moves the string out; afterwards its content could
    // not be relied on.
    Logger::debug("model chat screenshot base64 length: " + std::to_string(jpeg->size()));
    return ModelChatScreenshot{std::move(*jpeg), double(image->width()), double(image->height())};
}

// Takes the run by value because it fills in the screenshot: the task's closure holds a const run,
// so this works on its own copy.
void sendModelChat(ModelChatRun run, const KevoltaServer& server) {
    std::cout << caseName(support(run.input.model, LLMFeatureSupport::vision)) << std::endl;
    std::cout << (run.includeImage ? "true" : "false") << std::endl;
    if (modelChatWantsScreenshot(run.input.model, run.includeImage)) {
        run.input.screenshot = screenshotFor(run.target);
        if (!run.input.screenshot)
            return; // nothing to send: the editor stays empty
    }
    // The key lookup ignores the name it is asked for, since the run carries just the one key read
    // for its chosen model.
    const auto body = modelChatBody(
        run.input, [&run](std::string_view) { return run.apiKey; }, run.endpoints);
    const auto panel = run.target.panel;
    if (run.input.stream) {
        auto streamed = server.streamLanguageService(
            server.languageServiceCFEnv(), modelChatPath, body, [&panel](std::string_view line) {
                // The line becomes an owned string because the posted update may run after this
                // callback has returned, when the view could dangle.
                postToPanel(panel, [line = std::string(line)](TestingViewState& state) {
                    state.testingCode.set(appendStreamedLine(state.testingCode.get(), line));
                });
                // Turns false once the panel is gone, when no editor is left to append to.
                return !panel.expired();
            });
        // A failed stream is only logged; lines posted before the failure are not taken back.
        if (!streamed)
            Logger::debug("model chat stream ended: " + streamed.error().description);
        return;
    }
    auto text =
        modelChatReplyText(server.getChatResponseAsJson(server.languageServiceCFEnv(), modelChatPath, body));
    postToPanel(panel, [text = std::move(text)](TestingViewState& state) { state.testingCode.set(text); });
}

} // namespace

ModelChatRow::ModelChatRow(TestingViewState& state, TestingServices& services) : TestingRow(state, services) {
    auto* models = Gtk::make_managed<Gtk::ComboBoxText>();
    // The id serves as both row id and visible text, so the handler below can turn the active id
    // straight back into a model.
    for (const auto& [model, id] : RawValues<chatCompletionModel>::rows)
        models->append(std::string(id), std::string(id));
    // Selected before the handler is connected, so building the row does not apply the model's
    // defaults to flags already in the state.
    models->set_active_id(std::string(modelId(state_.selectedModel.get())));
    models->get_accessible()->set_name("Model");
    models->signal_changed().connect([this, models] {
        auto model = fromRawValue<chatCompletionModel>(std::string(models->get_active_id()));
        if (!model || !state_.selectedModel.set(*model))
            return;
        // The flags must settle before the refresh, which reads them to draw the checkmarks.
        applyModelFeatureDefaults(state_.featureSupportState, *model, std::cout);
        refreshFeatureMenu();
    });
    pack_start(*models, Gtk::PACK_SHRINK);
    auto& query = addBoundEntry(*this, state_.testQuery, "Model query");
    query.signal_activate().connect([this] {
        // Emptied before the run because streamed lines are appended to whatever the editor holds.
        state_.testingCode.set("");
        runModelChatTest();
    });
    buildFeatureMenu();
}

void ModelChatRow::buildFeatureMenu() {
    auto* items = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    for (LLMFeatureSupport feature : allLLMFeatures) {
        const bool vision = feature == LLMFeatureSupport::vision;
        auto* label = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
        label->pack_start(*Gtk::make_managed<Gtk::Label>(vision ? "Vision" : "Stream"), Gtk::PACK_SHRINK);
        auto* check = Gtk::make_managed<Gtk::Image>(std::string(iconNameForSymbol("checkmark").value_or("")),
                                                    Gtk::ICON_SIZE_MENU);
        // Keeps the show_all below from revealing the checkmark; its visibility is left to
        // refreshFeatureMenu.
        check->set_no_show_all(true);
        label->pack_start(*check, Gtk::PACK_SHRINK);
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_relief(Gtk::RELIEF_NONE);
        button->add(*label);
        button->get_accessible()->set_name(vision ? "Vision" : "Stream");
        button->signal_clicked().connect([this, feature] {
            // The model is read at click time rather than captured, so the check follows later
            // changes in the picker.
            if (support(state_.selectedModel.get(), feature) != supportType::yes)
                return;
            Logger::debug(std::string("toggling model chat feature ") +
                          (feature == LLMFeatureSupport::vision ? "vision" : "stream"));
            state_.featureSupportState.toggle(feature);
            refreshFeatureMenu();
        });
        items->pack_start(*button, Gtk::PACK_SHRINK);
        // Slot 0 is vision and slot 1 is stream. refreshFeatureMenu pairs the slots with
        // allLLMFeatures by index, so both orders must stay the same.
        featureItems_[vision ? 0 : 1] = {button, check};
    }
    items->show_all();
    featureMenu_.add(*items);
    featureButton_.set_popover(featureMenu_);
    featureButton_.set_relief(Gtk::RELIEF_NONE);
    featureButton_.set_image_from_icon_name(std::string(iconNameForSymbol("ellipsis.circle").value_or("")));
    featureButton_.set_size_request(30, -1);
    featureButton_.get_accessible()->set_name("Model features");
    pack_start(featureButton_, Gtk::PACK_SHRINK);
    refreshFeatureMenu();
}

// Redraws both items from the state. For a model with vision required and stream unsupported, such
// as OpenAICUA, both buttons go insensitive; once the defaults are applied, vision shows its
// checkmark and stream does not.
void ModelChatRow::refreshFeatureMenu() {
    for (std::size_t i = 0; i < featureItems_.size(); ++i) {
        const LLMFeatureSupport feature = allLLMFeatures[i];
        featureItems_[i].button->set_sensitive(support(state_.selectedModel.get(), feature) ==
                                               supportType::yes);
        const bool on = state_.featureSupportState.flag(feature).get();
        featureItems_[i].checkmark->set_visible(on);
        // A button keeps its image from assistive technologies: its description tells the state.
        featureItems_[i].button->get_accessible()->set_description(
            on ? (feature == LLMFeatureSupport::vision ? "Vision on" : "Stream on") : "");
    }
}

// Reads all the panel state here, before the task starts, so the worker need not touch it. Without
// a signed-in user the user id keeps its default, and without a key provider the API key stays
// empty.
void ModelChatRow::runModelChatTest() {
    ModelChatRun run;
    run.target = panelTarget(state_, services_);
    run.input.model = state_.selectedModel.get();
    run.input.query = state_.testQuery.get();
    run.input.stream = state_.featureSupportState.stream.get();
    if (const auto& user = services_.authentication.user.get())
        run.input.userId = user->id;
    run.input.appVersion = currentAppVersion();
    run.includeImage = state_.featureSupportState.includeImage.get();
    if (auto provider = modelChatKeyProvider(run.input.model))
        run.apiKey = services_.modelKey(*provider);
    run.endpoints = modelChatEndpoints(services_.configuration);
    // The run is moved into the closure, but the server is held by reference and so must outlive
    // the task.
    services_.startTask(
        "Model chat", [run = std::move(run), &server = services_.server](const platform::CancellationToken&) {
            sendModelChat(run, server);
        });
}

} // namespace kv::app
