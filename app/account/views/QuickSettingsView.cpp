/*
 * Builds a panel of controls over shared services and keeps both in step. build() deletes and
 * remakes the widgets from the sign-in state, while the refresh methods copy current values into
 * widgets that already exist. In the other direction a control's handler writes to a service, and
 * a change signal or a direct refresh brings the widgets back in line. Both directions share
 * updating_: it is set while code writes to a control, so that the handler does not take the write
 * for a user's edit. Pointers to optional rows are null while those rows are not built.
 */
#include "app/account/views/QuickSettingsView.h"

#include "app/account/views/AccountViewStyle.h"
#include "app/account/views/MaxParallelism.h"
#include "app/account/views/PingText.h"
#include "app/account/views/ThemeSwatch.h"
#include "app/browser/DefaultBrowserService.h"
#include "app/services/AgentSettings.h"
#include "app/services/NetworkMonitor.h"
#include "app/services/server/KevoltaServer.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/ThemeService.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>
#include <gtkmm/separator.h>

#include <cstdio>

namespace kv::app {

namespace {

// The container a widget is packed into owns it, so the returned reference is good only until
// clear() deletes the widget or the container goes.
template <class W, class... Args> W& makeManaged(Args&&... args) {
    return *Gtk::make_managed<W>(std::forward<Args>(args)...);
}

// get_children() returns its own list of pointers, so deleting inside the loop does not disturb
// it. Pointers kept to the children, or to widgets inside them, dangle afterwards; the caller has
// to reset them.
void clear(Gtk::Box& box) {
    // Deleting a child takes it out of the box.
    for (auto* child : box.get_children())
        delete child;
}

// Shows a box kept out of show_all (no-show-all), with everything in it.
void reveal(Gtk::Box& box, bool visible) {
    if (!visible) {
        box.hide();
        return;
    }
    // show_all() does nothing when called on a box marked no-show-all, so it is called on each
    // child and the box itself gets a plain show().
    for (auto* child : box.get_children())
        child->show_all();
    box.show();
}

} // namespace

// Signals and observers are connected here once, not in build(), so a rebuild adds no second set.
// Their handlers therefore have to cope with rows that are not built.
QuickSettingsView::QuickSettingsView(QuickSettingsServices& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 22), services_(services), coupling_(services.agentSettings) {
    installAccountViewStyle();
    get_style_context()->add_class("kv-quick-settings");
    column_.set_size_request(150, -1);
    // Shown by sign-in state only, whatever a container's show_all does.
    header_.set_no_show_all(true);
    pack_start(header_, Gtk::PACK_SHRINK);
    pack_start(column_, Gtk::PACK_SHRINK);

    // sigc::hide drops the value the signal carries: these handlers take no argument and read the
    // current state from the services.
    connections_.push_back(services_.account.user().changed().connect(
        sigc::hide(sigc::mem_fun(*this, &QuickSettingsView::scheduleBuild))));
    connections_.push_back(services_.themeService.themeImage.changed().connect(
        sigc::hide(sigc::mem_fun(*this, &QuickSettingsView::refreshSwatches))));
    connections_.push_back(services_.networkMonitor.latency.changed().connect(
        sigc::hide(sigc::mem_fun(*this, &QuickSettingsView::refreshPing))));
    connections_.push_back(services_.networkMonitor.health.changed().connect(
        sigc::hide(sigc::mem_fun(*this, &QuickSettingsView::refreshPing))));
    connections_.push_back(services_.networkMonitor.connectionType.changed().connect(
        sigc::hide(sigc::mem_fun(*this, &QuickSettingsView::refreshPing))));

    if (services_.makeDefaultBrowserService)
        defaultBrowser_ = services_.makeDefaultBrowserService();
    // An unset factory and one that returns null both leave the panel without the check.
    if (defaultBrowser_) {
        isDefaultBrowser_ = defaultBrowser_->isDefaultBrowser.get();
        connections_.push_back(defaultBrowser_->isDefaultBrowser.changed().connect(
            [this](bool isDefault) { isDefaultBrowser_ = isDefault; }));
    }

    auto& settings = services_.agentSettings;
    // One refresh serves all four switches and rereads every one, because a single flip of a mode
    // can change several stored values.
    auto refresh = [this](auto) { refreshAgentRows(); };
    observations_.push_back(settings.observe<bool>(agent_switches::isSystem1Enabled, refresh));
    observations_.push_back(settings.observe<bool>(agent_switches::use2LevelPlanner, refresh));
    observations_.push_back(settings.observe<bool>(agent_switches::allowSubtasks, refresh));
    observations_.push_back(settings.observe<bool>(agent_switches::recordAgentPerform, refresh));
    observations_.push_back(
        settings.observe<std::int64_t>(agent_switches::maxParallelism, [this](std::int64_t value) {
            // The limit follows the stored value while its line is shown.
            if (maxLine_ && maxLine_->get_visible())
                services_.setSchedulerLimit(schedulerLimit(value));
            // Storing a value while the user types also leads here; the refresh leaves the field's
            // text alone as long as the field has the focus.
            refreshAgentRows();
        }));
    build();
}

// sigc++ does not track a lambda that captures this, so such a connection has to be cut by hand or
// it could call into a destroyed panel.
QuickSettingsView::~QuickSettingsView() {
    for (auto& connection : connections_)
        connection.disconnect();
}

void QuickSettingsView::scheduleBuild() {
    // The change may come from a control of this panel (Log out): rebuild after its handler.
    if (buildPending_)
        return;
    // Further changes before the main loop is idle find this set, so several changes lead to one
    // rebuild.
    buildPending_ = true;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &QuickSettingsView::build));
}

void QuickSettingsView::build() {
    // Cleared before the work, so a change that arrives during the rebuild can schedule another.
    buildPending_ = false;
    clear(header_);
    clear(column_);
    // These pointed into the widgets just deleted. Null tells the refresh methods that a row is
    // not built, which stays so for the agent rows when nobody is signed in.
    single_ = multi_ = parallel_ = record_ = nullptr;
    parallelRow_ = maxLine_ = nullptr;
    parallelLabel_ = nullptr;
    maxField_ = nullptr;
    server_ = nullptr;
    ping_ = nullptr;
    swatches_.clear();

    const auto& user = services_.account.user().get();
    if (user) {
        addHeader(*user);
        addAgentRows();
    } else {
        addActionButton("Sign in", [this] { signIn(); });
    }
    column_.pack_start(makeManaged<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    addThemeRow();
    addServerRow();
    column_.pack_start(makeManaged<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    if (services_.openSettings)
        addActionButton("Settings", [this] { openSettings(); });
    if (user)
        addActionButton("Log out", [this] { services_.account.signOut(); });
    // show_all() passes over the header and the parallelism line, both marked no-show-all. The two
    // calls after it decide on those, so they have to come last.
    show_all();
    reveal(header_, bool(user));
    refreshAgentRows();
}

void QuickSettingsView::addHeader(const KevoltaUser& profile) {
    auto& name = makeManaged<Gtk::Label>(profile.name.value_or("no name"));
    name.get_style_context()->add_class("kv-headline");
    auto& email = makeManaged<Gtk::Label>(profile.email);
    email.get_style_context()->add_class("kv-subheadline");
    header_.pack_start(name, Gtk::PACK_SHRINK);
    header_.pack_start(email, Gtk::PACK_SHRINK);
}

// Makes a labelled switch and hands it back through control, so the caller's member pointer is set
// while the row is returned for packing. labelOffset moves the text down to line up with the
// switch.
Gtk::Box& QuickSettingsView::switchRow(Gtk::Switch*& control, const std::string& label, int labelOffset) {
    auto& row = makeManaged<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    control = &makeManaged<Gtk::Switch>();
    control->set_valign(Gtk::ALIGN_START);
    setAccessibleName(*control, label);
    auto& text = makeManaged<Gtk::Label>(label);
    text.set_valign(Gtk::ALIGN_START);
    text.set_margin_top(labelOffset);
    text.set_xalign(0);
    row.pack_start(*control, Gtk::PACK_SHRINK);
    row.pack_start(text, Gtk::PACK_SHRINK);
    return row;
}

void QuickSettingsView::addAgentRows() {
    auto& block = makeManaged<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 20);
    block.pack_start(makeManaged<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    block.pack_start(switchRow(single_, "Single-agent mode (S0)", 3), Gtk::PACK_SHRINK);
    block.pack_start(switchRow(multi_, "Multi-agent mode (S1)", 3), Gtk::PACK_SHRINK);

    parallelRow_ = &makeManaged<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    auto& parallelLine = switchRow(parallel_, "Allow parallel browsing", 0);
    // switchRow() packs the switch first and the label second, so the last child is the label. The
    // cast is not checked at run time and depends on that order.
    parallelLabel_ = static_cast<Gtk::Label*>(parallelLine.get_children().back());
    parallelRow_->pack_start(parallelLine, Gtk::PACK_SHRINK);
    parallelRow_->pack_start(maxParallelismLine(), Gtk::PACK_SHRINK);
    block.pack_start(*parallelRow_, Gtk::PACK_SHRINK);
    block.pack_start(switchRow(record_, "Record sharable videos", 0), Gtk::PACK_SHRINK);
    column_.pack_start(block, Gtk::PACK_SHRINK);

    // Handlers are connected once all the switches exist, because a flip ends in
    // refreshAgentRows(), which writes to every one of them. That refresh shows what the coupling
    // settled on: turning single-agent mode off turns the multi-agent switch on. The comma keeps
    // both calls under the one condition.
    single_->property_active().signal_changed().connect([this] {
        if (!updating_)
            coupling_.setSingleAgent(single_->get_active()), refreshAgentRows();
    });
    multi_->property_active().signal_changed().connect([this] {
        if (!updating_)
            coupling_.setMultiAgent(multi_->get_active()), refreshAgentRows();
    });
    parallel_->property_active().signal_changed().connect([this] {
        if (updating_)
            return;
        services_.agentSettings.setAllowSubtasks(parallel_->get_active());
        // Shows or hides the parallelism line to match the new value.
        refreshAgentRows();
    });
    record_->property_active().signal_changed().connect([this] {
        if (!updating_)
            services_.agentSettings.setRecordAgentPerform(record_->get_active());
    });
}

Gtk::Box& QuickSettingsView::maxParallelismLine() {
    maxLine_ = &makeManaged<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    maxLine_->set_no_show_all(true); // shown while parallel browsing is on
    maxLine_->pack_start(makeManaged<Gtk::Label>("Max parallelism"), Gtk::PACK_SHRINK);
    maxField_ = &makeManaged<Gtk::Entry>();
    maxField_->set_width_chars(4);
    maxField_->set_max_width_chars(4);
    maxField_->set_alignment(0.5);
    setAccessibleName(*maxField_, "Max parallelism");
    maxField_->signal_changed().connect(sigc::mem_fun(*this, &QuickSettingsView::onFieldEdited));
    // Leaving the field puts back the text of the stored value. Typing "12abc" stores 1 and then
    // 12 and nothing after that, so the field returns to "12"; a typed "0" becomes "max".
    maxField_->signal_focus_out_event().connect([this](GdkEventFocus*) {
        refreshMaxField();
        return false;
    });
    maxLine_->pack_start(*maxField_, Gtk::PACK_SHRINK);
    for (const auto& [symbol, name, delta] :
         {std::tuple{"−", "Decrease", -1}, std::tuple{"+", "Increase", 1}}) {
        auto& step = makeManaged<Gtk::Button>(symbol);
        setAccessibleName(step, name);
        step.signal_clicked().connect([this, delta = delta] {
            // Steps from the stored value, not from the text in the field, so unfinished typing
            // does not count: with 99 stored, "+" gives 100 and a second "+" stays there.
            storeMaxParallelism(stepMaxParallelism(services_.agentSettings.maxParallelism(), delta));
            // Called directly, since refreshAgentRows() skips the field while it has the focus.
            refreshMaxField();
        });
        maxLine_->pack_start(step, Gtk::PACK_SHRINK);
    }
    return *maxLine_;
}

// Runs at every change of the text. Text that does not parse, such as a lone "+", stays in the
// field and leaves the stored value as it was.
void QuickSettingsView::onFieldEdited() {
    if (updating_)
        return;
    const auto parsed = parseMaxParallelism(maxField_->get_text().raw());
    if (parsed && *parsed != services_.agentSettings.maxParallelism())
        storeMaxParallelism(*parsed);
}

// The scheduler gets the limit only while the line is shown, that is, while parallel browsing is
// on; otherwise the value is just stored. schedulerLimit() fits the 64-bit value into the int the
// scheduler takes.
void QuickSettingsView::storeMaxParallelism(std::int64_t value) {
    services_.agentSettings.setMaxParallelism(value);
    if (maxLine_ && maxLine_->get_visible())
        services_.setSchedulerLimit(schedulerLimit(value));
}

void QuickSettingsView::refreshMaxField() {
    if (!maxField_)
        return;
    const auto text = maxParallelismText(services_.agentSettings.maxParallelism());
    if (maxField_->get_text() == text)
        return;
    // set_text() runs the changed handler before it returns, so the flag must be set before the
    // call and cleared only after it.
    updating_ = true;
    maxField_->set_text(text);
    updating_ = false;
}

void QuickSettingsView::refreshAgentRows() {
    // single_ stands for the whole agent block: its pointers are set together in addAgentRows()
    // and cleared together in build().
    if (!single_)
        return;
    const auto& settings = services_.agentSettings;
    // Each set_active() that changes a switch runs its handler at once. Without the flag the first
    // could start the coupling while the other switches still show old values.
    updating_ = true;
    single_->set_active(settings.isSystem1Enabled());
    multi_->set_active(settings.use2LevelPlanner());
    parallel_->set_active(settings.allowSubtasks());
    record_->set_active(settings.recordAgentPerform());
    updating_ = false;
    const bool multiAgent = settings.use2LevelPlanner();
    // The planner switch decides only whether the row takes input. The limit line depends on
    // allowSubtasks alone, so in single-agent mode it can be visible but greyed out.
    parallelRow_->set_sensitive(multiAgent);
    parallelLabel_->set_opacity(multiAgent ? 1.0 : 0.3);
    reveal(*maxLine_, settings.allowSubtasks());
    // The user's own typing can cause this refresh. Rewriting the field then would turn a typed
    // "0" into "max" under the cursor.
    if (!maxField_->has_focus())
        refreshMaxField();
}

void QuickSettingsView::addThemeRow() {
    auto& row = makeManaged<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 20);
    row.set_margin_top(12);
    row.set_margin_bottom(12);
    row.set_halign(Gtk::ALIGN_CENTER);
    for (Theme theme : allThemes) {
        auto& swatch = makeManaged<ThemeSwatch>(theme, services_.appearance, [this](Theme chosen) {
            services_.themeService.setCurrentTheme(chosen);
            // The constructor listens to the theme image, not to the chosen theme, so the marks
            // are updated here directly.
            refreshSwatches();
        });
        swatches_.push_back(&swatch);
        row.pack_start(swatch, Gtk::PACK_SHRINK);
    }
    column_.pack_start(row, Gtk::PACK_SHRINK);
    refreshSwatches();
}

void QuickSettingsView::refreshSwatches() {
    const Theme current = services_.themeService.currentTheme();
    for (auto* swatch : swatches_)
        swatch->setCurrent(swatch->theme() == current);
}

// Takes one of two forms: a plain label, or a picker with a ping line. With the label server_ and
// ping_ stay null, which makes refreshServer(), onServerChosen() and refreshPing() do nothing.
void QuickSettingsView::addServerRow() {
    auto& row = makeManaged<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    auto& picker = makeManaged<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    picker.set_margin_top(8);
    picker.set_margin_bottom(8);
    picker.pack_start(makeManaged<Gtk::Label>("Server"), Gtk::PACK_SHRINK);
    if (onlyThisComputer(services_.serverOptions)) {
        // The back end runs inside this program: no region to pick, and a loopback round trip says
        // nothing about the network, so no ping either.
        auto& place = makeManaged<Gtk::Label>(services_.serverOptions.front().label);
        place.set_xalign(0);
        picker.pack_start(place, Gtk::PACK_EXPAND_WIDGET);
        row.pack_start(picker, Gtk::PACK_SHRINK);
        column_.pack_start(row, Gtk::PACK_SHRINK);
        return;
    }
    server_ = &makeManaged<Gtk::ComboBoxText>();
    setAccessibleName(*server_, "Server");
    // The URL serves as the option's id, so the active id is already the address to switch to, and
    // a known address finds its option.
    for (const auto& option : services_.serverOptions)
        server_->append(option.url, option.label);
    server_->signal_changed().connect(sigc::mem_fun(*this, &QuickSettingsView::onServerChosen));
    // No signal about the chosen server is connected here, so each showing of the picker reads it
    // again.
    server_->signal_map().connect(sigc::mem_fun(*this, &QuickSettingsView::refreshServer));
    picker.pack_start(*server_, Gtk::PACK_EXPAND_WIDGET);
    row.pack_start(picker, Gtk::PACK_SHRINK);

    ping_ = &makeManaged<Gtk::Label>();
    ping_->set_xalign(0);
    // Each showing of the ping starts a new measurement.
    ping_->signal_map().connect([this] { services_.networkMonitor.measureNetworkSpeed(); });
    row.pack_start(*ping_, Gtk::PACK_SHRINK);
    column_.pack_start(row, Gtk::PACK_SHRINK);
    refreshServer();
    refreshPing();
}

void QuickSettingsView::refreshServer() {
    if (!server_)
        return;
    selectedServer_ = services_.server.chosenServerURL();
    updating_ = true;
    if (!server_->set_active_id(selectedServer_))
        server_->set_active(-1); // another server was chosen: no option is marked
    updating_ = false;
}

void QuickSettingsView::onServerChosen() {
    if (updating_ || !server_)
        return;
    const std::string chosen = server_->get_active_id();
    // With no option marked the id is empty, and there is nothing to switch to.
    if (chosen.empty())
        return;
    // By now the picker knows only the new choice, so the address switched from comes from
    // selectedServer_, which is then updated for the next switch.
    const std::string previous = selectedServer_;
    selectedServer_ = chosen;
    switchServer(services_.server, previous, chosen);
}

// Connection, health and latency each have a signal that leads here, and all three are read every
// time, because which of them decides the text depends on the others.
void QuickSettingsView::refreshPing() {
    if (ping_)
        ping_->set_text(pingText(services_.networkMonitor.connectionType.get(),
                                 services_.networkMonitor.health.get(),
                                 services_.networkMonitor.latency.get()));
}

// The action lives in the button's own signal. Deleting the button while its action runs would
// pull the running function away, so an action must not rebuild the panel directly.
void QuickSettingsView::addActionButton(const std::string& text, std::function<void()> action) {
    auto& button = makeManaged<Gtk::Button>(text);
    button.set_relief(Gtk::RELIEF_NONE);
    button.get_style_context()->add_class("kv-account-action");
    button.signal_clicked().connect(std::move(action));
    column_.pack_start(button, Gtk::PACK_SHRINK);
}

// The idle callback holds a copy of openSettings and not this, because the panel may be gone when
// it runs. It cannot run before this method has returned, and by then popdown() has been called.
void QuickSettingsView::openSettings() {
    // The popover closes first: the sheet is modal over the window, and this panel goes with it.
    Glib::signal_idle().connect_once([open = services_.openSettings] { open(SettingsSection::account); });
    // Only the nearest popover above the panel is closed; without one the sheet still opens.
    for (auto* widget = get_parent(); widget; widget = widget->get_parent())
        if (auto* popover = dynamic_cast<Gtk::Popover*>(widget)) {
            popover->popdown();
            break;
        }
}

// The callback captures nothing from the panel, so it does not matter whether the panel still
// exists when the outcome arrives. The panel itself changes through the signal of the account's
// user, not through this outcome.
void QuickSettingsView::signIn() {
    // The token itself never reaches the output: only that one arrived.
    services_.account.signInWithWeb([](std::expected<std::string, std::string> outcome) {
        if (outcome)
            std::printf("token: [redacted, %zu characters]\n", outcome->size());
        else
            std::printf("%s\n", outcome.error().c_str());
        // Output that goes to a file or pipe is held in a buffer, so the flush makes the line
        // appear at once.
        std::fflush(stdout);
    });
}

} // namespace kv::app
