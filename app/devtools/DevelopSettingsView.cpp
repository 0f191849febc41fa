/*
 * Builds a scrolling form whose controls read their starting values from one DevelopSettings
 * member and write changes back through signal handlers. The constructor runs the section builders
 * in the order the rows appear, and these share helpers for labelled rows, pickers and key fields.
 * Starting values go into a control before its handler is connected, so filling the form writes
 * nothing back. Two rows are coupled: toggling the osController box refreshes the
 * foreground-control box, and updating_ silences that box's handler meanwhile.
 */
#include "app/devtools/DevelopSettingsView.h"

#include "app/devtools/DevelopSettingsPickers.h"
#include "app/services/AgentSettings.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/ViewStyleSheet.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/switch.h>
#include <gtkmm/textview.h>

namespace kv::app {
namespace {

// Used for the whole form and again for blocks inside it, so margins add up: the HTML elements row
// starts 16 + 16 = 32 pixels in.
constexpr int kMargin = 16;

// Every selector starts at the class the constructor puts on the view, so the rules reach only
// widgets inside it. The slider has a minimum size of its own, so shrinking the switch alone would
// not be enough.
constexpr const char* css = R"css(
.kv-develop-settings switch.kv-small-switch { min-height: 16px; font-size: 8px; }
.kv-develop-settings switch.kv-small-switch slider { min-width: 14px; min-height: 14px; }
.kv-develop-settings .kv-prompt-frame { border: 1px solid gray; border-radius: 4px; }
.kv-develop-settings .kv-prompt-frame textview text { background-color: transparent; }
)css";

Gtk::Label& leadingLabel(const std::string& text) {
    auto& label = *Gtk::make_managed<Gtk::Label>(text);
    label.set_xalign(0);
    return label;
}

// A label with its control to the right.
Gtk::Box& labelledRow(const std::string& label, Gtk::Widget& control) {
    auto& row = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row.pack_start(leadingLabel(label), Gtk::PACK_SHRINK);
    row.pack_start(control, Gtk::PACK_EXPAND_WIDGET);
    // The label is a separate widget with no link to the control, so the same text is also given
    // to the control as its accessible name.
    setAccessibleName(control, label);
    return row;
}

// A pop-up picker over options (label, value); picking calls choose with the value. The current
// value is shown when it is offered.
template <class Options, class Value, class Choose>
Gtk::ComboBoxText& picker(const Options& options, Value current, Choose choose) {
    auto& box = *Gtk::make_managed<Gtk::ComboBoxText>();
    std::vector<Value> values;
    for (const auto& [label, value] : options) {
        box.append(std::string(label));
        // values holds the rows before this one, so its size is this row's index: a match on the
        // third option finds two values and activates row 2. With no match nothing is selected;
        // with duplicates the last match wins.
        if (value == current)
            box.set_active(int(values.size()));
        values.push_back(value);
    }
    // The handler owns its copies of the values and the callback, since it runs long after this
    // function has returned.
    box.signal_changed().connect([&box, values = std::move(values), choose = std::move(choose)] {
        // GTK reports -1 when no row is active, which the range check drops.
        const int index = box.get_active_row_number();
        if (index >= 0 && std::size_t(index) < values.size())
            choose(values[std::size_t(index)]);
    });
    return box;
}

void addPickerRow(Gtk::Box& form, const std::string& label, Gtk::ComboBoxText& box) {
    form.pack_start(labelledRow(label, box), Gtk::PACK_SHRINK);
}

// A masked key field with a button that shows or hides the key.
Gtk::Entry& keyEntry(const std::string& key, std::function<void(const std::string&)> changed) {
    auto& entry = *Gtk::make_managed<Gtk::Entry>();
    entry.set_text(key);
    entry.set_visibility(false);
    entry.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    entry.set_size_request(-1, 44);
    entry.set_icon_from_icon_name("view-reveal-symbolic", Gtk::ENTRY_ICON_SECONDARY);
    entry.set_icon_tooltip_text("Show the key", Gtk::ENTRY_ICON_SECONDARY);
    entry.signal_icon_press().connect([&entry](Gtk::EntryIconPosition, const GdkEventButton*) {
        // Takes the opposite of the current state, then sets icon and tooltip to what the next
        // press will do: the first press turns visibility from false to true, so the field then
        // offers "Hide the key".
        const bool shown = !entry.get_visibility();
        entry.set_visibility(shown);
        entry.set_icon_from_icon_name(shown ? "view-conceal-symbolic" : "view-reveal-symbolic",
                                      Gtk::ENTRY_ICON_SECONDARY);
        entry.set_icon_tooltip_text(shown ? "Hide the key" : "Show the key", Gtk::ENTRY_ICON_SECONDARY);
    });
    entry.signal_changed().connect([&entry, changed = std::move(changed)] { changed(entry.get_text()); });
    return entry;
}

} // namespace

DevelopSettingsView::DevelopSettingsView(DevelopSettingsServices services) : settings_(services) {
    addViewStyleSheet(css);
    get_style_context()->add_class("kv-develop-settings");
    // The form is never scrolled sideways. The vertical bar stays visible and, with overlay
    // scrolling off, takes its own space beside the rows instead of covering them.
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
    set_overlay_scrolling(false);
    set_size_request(600, 600);

    auto& form = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    form.set_valign(Gtk::ALIGN_START);
    form.property_margin() = kMargin;
    addAgentPickers(form);
    addSwitches(form);
    addEnvironmentRows(form);
    addIntegerFields(form);
    addKeyFields(form);
    addPromptEditor(form);
    // A Box cannot scroll by itself, so GTK puts a viewport between it and the scrolled window.
    add(form);
    // The keyboard focus scrolls the form to the focused row.
    form.set_focus_vadjustment(get_vadjustment());
    show_all();
}

void DevelopSettingsView::addAgentPickers(Gtk::Box& form) {
    // Capturing this reference by reference binds the handlers to the AgentSettings object, not to
    // the local name, so they keep working after the function returns. That object has to outlive
    // the widgets.
    AgentSettings& agent = settings_.agentSettings();
    addPickerRow(form, "Sys1 Model ByPass",
                 picker(system1PickerOptions(), agent.adminSystem1Option(),
                        [&agent](System1AgentOption v) { agent.setAdminSystem1Option(v); }));
    addPickerRow(form, "General Computer Use",
                 picker(system2PickerOptions(), agent.adminSystem2Option(),
                        [&agent](System2AgentOption v) { agent.setAdminSystem2Option(v); }));
    addPickerRow(form, "S1 planner model",
                 picker(plannerModelPickerOptions(), agent.adminPlannerModel(),
                        [&agent](PlannerModel v) { agent.setAdminPlannerModel(v); }));

    // The switch is drawn small, with its text to the right, both at the top of the line.
    auto& row = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto& visionOnly = *Gtk::make_managed<Gtk::Switch>();
    visionOnly.get_style_context()->add_class("kv-small-switch");
    visionOnly.set_valign(Gtk::ALIGN_START);
    visionOnly.set_active(agent.adminVisionOnlyAgent());
    visionOnly.property_active().signal_changed().connect(
        [&agent, &visionOnly] { agent.setAdminVisionOnlyAgent(visionOnly.get_active()); });
    setAccessibleName(visionOnly, "Vision-only agent");
    auto& text = leadingLabel("Vision-only agent");
    text.set_valign(Gtk::ALIGN_START);
    row.pack_start(visionOnly, Gtk::PACK_SHRINK);
    row.pack_start(text, Gtk::PACK_SHRINK);
    form.pack_start(row, Gtk::PACK_SHRINK);
}

// Adds a check box that reports to changed unless updating_ is set. The box is returned so that a
// caller can adjust it later, as addSwitches does for foreground control.
Gtk::CheckButton& DevelopSettingsView::addCheckBox(Gtk::Box& form, const char* label, bool active,
                                                   std::function<void(bool)> changed) {
    auto& box = *Gtk::make_managed<Gtk::CheckButton>(label);
    box.set_active(active);
    box.signal_toggled().connect([this, &box, changed = std::move(changed)] {
        if (!updating_)
            changed(box.get_active());
    });
    form.pack_start(box, Gtk::PACK_SHRINK);
    return box;
}

void DevelopSettingsView::addSwitches(Gtk::Box& form) {
    namespace keys = develop_switches;
    AgentSettings& agent = settings_.agentSettings();
    DevelopSettings& own = settings_;
    // Makes a handler that stores one flag under its key. The key is kept as a view, not a copy,
    // so its characters must outlast the check box.
    auto ownFlag = [&own](std::string_view key) { return [&own, key](bool on) { own.setFlag(key, on); }; };

    addCheckBox(form, "S-1.5 (separate subtask planning from grounding)",
                agent.adminSeparatePlanningFromGrounding(),
                [&agent](bool on) { agent.setAdminSeparatePlanningFromGrounding(on); });
    // alwaysUseOsControllerToggled dereferences this pointer, so this box has to be created before
    // the osController box below.
    allowForegroundControl_ =
        &addCheckBox(form, "Allow foreground control", agent.adminAllowForegroundControl(),
                     [&agent](bool on) { agent.setAdminAllowForegroundControl(on); });
    // Read once for both boxes, so the form opens in the state a toggle would leave: with the flag
    // on, foreground control is greyed out.
    const bool osController = own.flag(keys::alwaysUseOsController);
    allowForegroundControl_->set_sensitive(!osController);
    addCheckBox(form, "Always use osController", osController,
                [this](bool on) { alwaysUseOsControllerToggled(on); });
    addCheckBox(form, "Enable verifier", agent.adminVerifierEnabled(),
                [&agent](bool on) { agent.setAdminVerifierEnabled(on); });
    addCheckBox(form, "Show code plan", own.flag(keys::showCodePlan), ownFlag(keys::showCodePlan));
    addCheckBox(form, "Skip firebase write for llm calls", own.flag(keys::skipFirebaseWriteForLLM),
                ownFlag(keys::skipFirebaseWriteForLLM));
    addCheckBox(form, "Use verified for RAG", own.flag(keys::useVerifiedForRAG),
                ownFlag(keys::useVerifiedForRAG));
    addCheckBox(form, "Show bookmark codes", own.flag(keys::showBookmarkCode),
                ownFlag(keys::showBookmarkCode));
    addCheckBox(form, "Show Debug Messages", own.flag(keys::showDebug), ownFlag(keys::showDebug));
    addCheckBox(form, "Show Warning Messages", own.flag(keys::showWarning), ownFlag(keys::showWarning));
    addCheckBox(form, "Enable knowledge retrieval", agent.adminKnowledgeRetrievalEnabled(),
                [&agent](bool on) { agent.setAdminKnowledgeRetrievalEnabled(on); });
    addCheckBox(form, "Enable knowledge feedback", own.flag(keys::enableKnowledgeFeedback),
                ownFlag(keys::enableKnowledgeFeedback));
    addCheckBox(form, "Enable Vision", agent.adminVisionEnabled(),
                [&agent](bool on) { agent.setAdminVisionEnabled(on); });
    addCheckBox(form, "Force subtabs to front", agent.adminForceSubtabToFront(),
                [&agent](bool on) { agent.setAdminForceSubtabToFront(on); });
    addCheckBox(form, "Allow replan", agent.adminAllowReplan(),
                [&agent](bool on) { agent.setAdminAllowReplan(on); });
}

// Stores the flag first and then reads foreground control back, so the box shows what the settings
// hold after that call and not an older value. The box can be edited only while the flag is off.
void DevelopSettingsView::alwaysUseOsControllerToggled(bool on) {
    settings_.setAlwaysUseOsController(on);
    // set_active emits toggled before it returns if the state changes. With the box unticked and
    // the setting true, the handler runs inside the call, sees updating_ and skips the write. Left
    // set, the flag would make the check boxes ignore later clicks.
    updating_ = true;
    allowForegroundControl_->set_active(settings_.agentSettings().adminAllowForegroundControl());
    updating_ = false;
    allowForegroundControl_->set_sensitive(!on);
}

void DevelopSettingsView::addEnvironmentRows(Gtk::Box& form) {
    DevelopSettings& own = settings_;
    addPickerRow(form, "Test Planner Cache",
                 picker(testPlannerCachePickerOptions(), own.testPlannerCache(),
                        [&own](TestPlannerCacheOptions v) { own.setTestPlannerCache(v); }));

    // Linked buttons of which one is down; only the one going down reports the choice.
    auto& segments = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    segments.get_style_context()->add_class("linked");
    Gtk::RadioButton::Group group;
    for (const auto& [label, environment] : testEnvironmentPickerOptions()) {
        auto& button = *Gtk::make_managed<Gtk::RadioButton>(group, std::string(label));
        button.set_mode(false);
        // The first button of a group starts down. If the second is the current environment,
        // setting it raises the first, whose handler is already connected; that handler sees
        // get_active() false and stores nothing.
        button.set_active(environment == own.testEnvironment());
        button.signal_toggled().connect([&own, &button, environment] {
            if (button.get_active())
                own.chooseTestEnvironment(environment);
        });
        segments.pack_start(button, Gtk::PACK_SHRINK);
    }
    auto& environmentRow = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    environmentRow.pack_start(leadingLabel("Server Environment"), Gtk::PACK_SHRINK);
    environmentRow.pack_start(segments, Gtk::PACK_SHRINK);
    form.pack_start(environmentRow, Gtk::PACK_SHRINK);

    AgentSettings& agent = settings_.agentSettings();
    auto& selection = picker(htmlSelectionPickerOptions(), agent.adminHTMLSelectionType(),
                             [&agent](HTMLSelectionType v) { agent.setAdminHTMLSelectionType(v); });
    selection.set_size_request(300, -1);
    setAccessibleName(selection, "HTML elements for set of marks");
    auto& block = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    block.pack_start(leadingLabel("HTML elements for set of marks"), Gtk::PACK_SHRINK);
    block.pack_start(selection, Gtk::PACK_SHRINK);
    block.property_margin() = kMargin;
    form.pack_start(block, Gtk::PACK_SHRINK);
}

void DevelopSettingsView::addIntegerFields(Gtk::Box& form) {
    struct Field {
        const char* label;
        IntegerField field;
        const char* help;
    };
    static constexpr Field fields[] = {
        {"S1 max steps", IntegerField::maxSteps, nullptr},
        {"Thinking budget", IntegerField::thinkingBudget,
         "Currently only applied to gemini-2.5-flash. Valid range is [0, 24576]. Set to 0 to turn off. "
         "Set to -1 to let model decide. Values in [1,1024] will be set to 1024."},
        {"Wait time after action (us)", IntegerField::actionWaitMicroseconds, nullptr},
    };
    for (const auto& [label, field, help] : fields) {
        auto& entry = *Gtk::make_managed<Gtk::Entry>();
        entry.set_text(settings_.text(field));
        if (help)
            entry.set_tooltip_text(help);
        // Passes on the raw text after every edit, even when empty or half typed, without checking
        // it here: typing 12 into an empty field sends "1" and then "12". field is captured by
        // value because the loop variable ends with each pass.
        entry.signal_changed().connect([this, &entry, field] { settings_.setText(field, entry.get_text()); });
        form.pack_start(labelledRow(label, entry), Gtk::PACK_SHRINK);
    }
}

void DevelopSettingsView::addKeyFields(Gtk::Box& form) {
    struct Field {
        const char* label;
        // Selects the key in the settings, whatever the label says: the Gemini row reads and
        // writes the key for "google".
        const char* provider;
    };
    static constexpr Field fields[] = {
        {"Anthropic API key", "anthropic"},
        {"Gemini API key", "google"},
        {"OpenAI API key", "openai"},
        {"Kevolta API key", "kevolta"},
    };
    for (const auto& [label, provider] : fields) {
        auto& entry = keyEntry(settings_.providerKey(provider), [this, provider](const std::string& key) {
            settings_.setProviderKey(provider, key);
        });
        form.pack_start(labelledRow(label, entry), Gtk::PACK_SHRINK);
    }
}

void DevelopSettingsView::addPromptEditor(Gtk::Box& form) {
    auto& block = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    block.set_margin_top(kMargin);
    block.set_margin_bottom(kMargin);
    block.pack_start(leadingLabel("System prompt:"), Gtk::PACK_SHRINK);
    auto& frame = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    frame.get_style_context()->add_class("kv-prompt-frame");
    // A plain multi-line text view, wrapping words; every edit is stored as typed.
    auto& view = *Gtk::make_managed<Gtk::TextView>();
    view.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    auto buffer = view.get_buffer();
    buffer->set_text(settings_.userSystemPrompt());
    buffer->signal_changed().connect([this, buffer] { settings_.setUserSystemPrompt(buffer->get_text()); });
    setAccessibleName(view, "System prompt:");
    auto& editor = *Gtk::make_managed<Gtk::ScrolledWindow>();
    editor.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    editor.add(view);
    editor.property_margin() = 10;
    // Leaves room for the margin above and below: 130 + 2 * 10 = 150 pixels inside the frame's
    // border.
    editor.set_size_request(-1, 150 - 2 * 10);
    frame.pack_start(editor, Gtk::PACK_EXPAND_WIDGET);
    block.pack_start(frame, Gtk::PACK_SHRINK);
    form.pack_start(block, Gtk::PACK_SHRINK);
}

} // namespace kv::app
