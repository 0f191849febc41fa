/*
 * Builds the window's widget tree once in the constructor, then keeps it in step with the window
 * variables, the account, the settings and the screenshot state through change signals. The
 * handlers chooseScreen, followSidebar and followSnapshot ignore the signal's argument and read
 * the current values again, so several signals can share one handler. Rarely needed views are made
 * through the slot factory on first use. The backdrop is painted in the draw signal, and the
 * destructor cuts the subscriptions before the members go.
 */
#include "app/frame/MainContentView.h"

#include "app/frame/FrameStyle.h"
#include "app/ui/AssetCatalogue.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/window.h>

#include <cmath>

namespace kv::app {

namespace {

// These are the child names in the stack. The constructor adds "signIn" and "main" as literals, so
// a change here must be made there too, or the stack will not find the child.
const char* screenName(Screen screen) {
    switch (screen) {
    case Screen::onboarding:
        return "onboarding";
    case Screen::waitlist:
        return "waitlist";
    case Screen::signIn:
        return "signIn";
    case Screen::mainLayout:
        return "main";
    }
    return "main";
}

// Restoring an earlier session counts as an attempt just like signing in; in the remaining states
// the sign-in area offers the age confirmation.
bool attemptRunning(AuthenticationManager::State state) {
    return state == AuthenticationManager::State::attemptingRestore ||
           state == AuthenticationManager::State::attemptingSignIn;
}

} // namespace

// The context is moved into context_ first, so the rest of the constructor must use the member and
// not the parameter. The fade's callback sets the opacity of titleStrip_, which is declared before
// titleFade_ and so exists before it and outlives it.
MainContentView::MainContentView(FrameContext context, MainContentServices services)
    : context_(std::move(context)), services_(services), stripButton_([this] {
          KevoltaButton::Options options;
          options.systemImageName = "sidebar.left";
          options.fixedName = NamedControl::toggleSidebar;
          options.action = [this] {
              // The remembered fraction is read at the click, not when the button is made.
              context_.windowVariables->setSidebarFraction(
                  context_.windowVariables->preCollapseSidebarFraction().get());
          };
          return options;
      }()),
      titleFade_(*context_.browser->environment().timers, titleStripFade, 0,
                 [this](double opacity) { titleStrip_.set_opacity(opacity); }) {
    installFrameStyle();
    set_name("Window content");
    // The backdrop is painted under the children rather than by a child of its own: a child
    // covering the whole window would be the first answer of every accessibility hit test.
    signal_draw().connect(sigc::mem_fun(*this, &MainContentView::drawBackdrop), false);

    // The margin leaves a border around the screens where the backdrop stays visible.
    screens_.set_margin_top(contentInset);
    screens_.set_margin_bottom(contentInset);
    screens_.set_margin_start(contentInset);
    screens_.set_margin_end(contentInset);
    add_overlay(screens_);

    // The onboarding and waitlist screens and the age confirmation are made the first time
    // chooseScreen shows them: a returning user never sees the two screens.
    loading_.set_size_request(50, 50);
    loading_.set_halign(Gtk::ALIGN_CENTER);
    signInArea_.set_valign(Gtk::ALIGN_CENTER);
    signInArea_.pack_start(loading_, Gtk::PACK_SHRINK);
    screens_.add(signInArea_, "signIn");
    screens_.add(mainLayout_, "main");

    // The browser layout.
    auto& variables = *context_.windowVariables;
    // The split reads and writes the fraction through this binding, so the variable stays the
    // single source for the split, the title strip and the inset. The lambdas hold a reference to
    // the window variables, which must outlive the split.
    split_ = std::make_unique<HSplitView>(
        FractionBinding{[&variables] { return variables.sidebarFraction().get(); },
                        [&variables](double f) { variables.setSidebarFraction(f); },
                        &variables.sidebarFractionChanged()},
        minimumSidebarWidth, &context_.disableWindowDrag);
    sidebar_ = std::make_unique<SidebarView>(context_);
    sidebar_->get_style_context()->add_class("kv-sidebar");
    split_->setFirst(*sidebar_);
    quickActions_ = std::make_unique<QuickActionsView>(context_);
    // Keeps the show_all at the end of the constructor from revealing the strip; followSidebar
    // alone decides when it shows.
    quickActions_->set_no_show_all(true);
    // Made before the browser view, which takes a reference to it. The members are declared in the
    // same order, so the new-tab page is also destroyed after the browser view.
    newPage_ = std::make_unique<NewPageView>(context_);
    browserView_ = std::make_unique<BrowserView>(context_.browser, context_.windowVariables,
                                                 context_.settings, *newPage_);
    pageHolder_.add(*browserView_);
    right_.pack_start(*quickActions_, Gtk::PACK_SHRINK);
    right_.pack_start(pageHolder_, Gtk::PACK_EXPAND_WIDGET);
    split_->setSecond(right_);
    mainLayout_.add(*split_);

    stripRow_.set_size_request(-1, titleStripHeight);
    // An empty box that keeps 66 pixels free ahead of the divider and the button.
    auto* room = Gtk::manage(new Gtk::Box());
    room->set_size_request(66, -1);
    stripRow_.pack_start(*room, Gtk::PACK_SHRINK);
    stripDivider_.get_style_context()->add_class("kv-title-divider");
    stripDivider_.set_size_request(1, -1);
    stripDivider_.set_margin_top(8);
    stripDivider_.set_margin_bottom(8);
    stripRow_.pack_start(stripDivider_, Gtk::PACK_SHRINK);
    stripRow_.pack_start(stripButton_, Gtk::PACK_SHRINK);
    titleStrip_.get_style_context()->add_class("kv-title-strip");
    titleStrip_.add(stripRow_);
    titleStrip_.set_valign(Gtk::ALIGN_START);
    // The event box's window stays below its child, so the button inside still receives its own
    // clicks.
    titleStrip_.set_above_child(false);
    titleStrip_.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK);
    titleStrip_.signal_enter_notify_event().connect([this](GdkEventCrossing*) {
        setTitleHover(true);
        return false;
    });
    // Moving onto a child window, such as the button's, also reports a leave, with the detail
    // "inferior". Without this test the strip would fade out just as the pointer reached the
    // button.
    titleStrip_.signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
        if (event->detail != GDK_NOTIFY_INFERIOR)
            setTitleHover(false);
        return false;
    });
    // GTK reports a double click as an extra event after the ordinary presses. Only that event
    // with the first button is consumed; other presses go on to further handlers.
    titleStrip_.signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->type != GDK_2BUTTON_PRESS || event->button != 1)
            return false;
        if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
            window->is_maximized() ? window->unmaximize() : window->maximize();
        return true;
    });
    // The order matters: show_all does nothing on a widget once the flag is set. Showing first
    // makes the parts visible, and later only the strip itself has to be shown or hidden.
    titleStrip_.show_all();
    titleStrip_.set_no_show_all(true);
    mainLayout_.add_overlay(titleStrip_);

    connections_.push_back(
        variables.sidebarFractionChanged().connect([this](const double&) { followSidebar(); }));
    connections_.push_back(
        variables.fullContentModeChanged().connect([this](const bool&) { followSidebar(); }));
    connections_.push_back(services_.globalVariables.onboardingEnabled.changed().connect(
        [this](const bool&) { chooseScreen(); }));
    // The user helps pick the screen and the state picks what the sign-in area holds, so a change
    // of either runs chooseScreen.
    connections_.push_back(
        services_.authenticationManager.user.changed().connect([this](const auto&) { chooseScreen(); }));
    connections_.push_back(
        services_.authenticationManager.state.changed().connect([this](const auto&) { chooseScreen(); }));
    connections_.push_back(
        services_.snapshotManager.isVisible.changed().connect([this](const bool&) { followSnapshot(); }));
    connections_.push_back(
        services_.snapshotManager.image.changed().connect([this](const auto&) { followSnapshot(); }));
    if (context_.appearance)
        connections_.push_back(context_.appearance->changed().connect([this] { queue_draw(); }));
    if (services_.themeService)
        connections_.push_back(
            services_.themeService->themeImage.changed().connect([this](const auto&) { queue_draw(); }));
    // Finishing onboarding affects two things: which screen applies, and whether drawBackdrop
    // paints the theme picture. Hence the extra redraw.
    onboardingObservation_ = context_.settings.observe(std::string(GlobalVariables::onboardingFinishedKey),
                                                       [this](const std::optional<nlohmann::json>&) {
                                                           chooseScreen();
                                                           queue_draw();
                                                       });
    // Must come before the two calls below: a stack does not switch to a hidden child, and a later
    // show_all would bring back the loading indicator that chooseScreen may have hidden.
    show_all();
    followSidebar();
    chooseScreen();
}

// The callbacks capture this and the services are not owned here, so a signal sent after
// destruction would reach a dead object if the connections stayed.
MainContentView::~MainContentView() {
    onboardingObservation_.reset();
    for (auto& c : connections_)
        c.disconnect();
}

void MainContentView::chooseScreen() {
    ScreenInputs inputs;
    inputs.onboardingEnabled = services_.globalVariables.onboardingEnabled.get();
    inputs.onboardingFinished = services_.globalVariables.onboardingFinished();
    // Without a user the state stays an empty optional, which is how the rule recognises the
    // sign-in case.
    if (const auto& user = services_.authenticationManager.user.get())
        inputs.userState = user->state;
    // The namespace is needed because the member function of the same name hides the free one.
    const Screen next = app::chooseScreen(inputs);
    const bool running = attemptRunning(services_.authenticationManager.state.get());
    // The sign-in area is updated whichever screen is chosen, so it is already right when the
    // stack turns to it.
    loading_.set_visible(signInElement(running) == SignInElement::loading);
    const bool confirmingAge = signInElement(running) == SignInElement::ageConfirm;
    if (confirmingAge && !ageConfirm_) {
        ageConfirm_ = makeSlot(context_.slots, FrameSlot::ageConfirm, nullptr);
        ageConfirm_->set_size_request(300, -1);
        ageConfirm_->set_halign(Gtk::ALIGN_CENTER);
        signInArea_.pack_start(*ageConfirm_, Gtk::PACK_SHRINK);
        ageConfirm_->show_all();
    }
    if (ageConfirm_)
        ageConfirm_->set_visible(confirmingAge);
    // The view must be in the stack and visible before set_visible_child asks for it by name.
    if (next == Screen::onboarding)
        addScreen(onboarding_, FrameSlot::onboarding, next);
    else if (next == Screen::waitlist)
        addScreen(waitlist_, FrameSlot::waitlist, next);
    screen_ = next;
    screens_.set_visible_child(screenName(next));
    // At this point mainLayoutShown_ still holds the previous answer, so showMainLayout runs only
    // on the change to the browser layout, not when a signal arrives while it is already shown.
    // Updating the flag earlier would lose that.
    if (next == Screen::mainLayout && !mainLayoutShown_)
        showMainLayout();
    mainLayoutShown_ = next == Screen::mainLayout;
}

void MainContentView::addScreen(std::unique_ptr<Gtk::Widget>& view, FrameSlot slot, Screen screen) {
    if (view)
        return;
    view = makeSlot(context_.slots, slot, nullptr);
    screens_.add(*view, screenName(screen));
    view->show_all();
}

void MainContentView::showMainLayout() {
    // The browser layout starts on a blank tab unless the window has tabs already: an address opened
    // at start-up stays in front, and a sign-out left a blank tab behind.
    if (context_.browser->browserTabs.get().empty())
        context_.browser->createTab();
}

// Handles changes of both the fraction and full-content mode, since the inset depends on the two
// together. For example, a fraction of 0.005 outside full-content mode gives a margin of 9 and
// shows the strip; full-content mode brings the margin back to 0.
void MainContentView::followSidebar() {
    const auto& variables = *context_.windowVariables;
    const double fraction = variables.sidebarFraction().get();
    const bool fullContent = variables.fullContentMode().get();
    // The strip is kept from the layout's show_all, and a widget's own show_all does nothing while
    // it is kept so: its parts are shown with the flag lifted for the moment.
    if (fullContent) {
        quickActions_->set_no_show_all(false);
        quickActions_->show_all();
        quickActions_->set_no_show_all(true);
    } else {
        quickActions_->hide();
    }
    browserView_->set_margin_start(static_cast<int>(browserLeadingInset(fullContent, fraction)));
    const bool collapsed = sidebarCollapsed(fraction);
    titleStrip_.set_visible(collapsed);
    // The sidebar's own changes show or hide the strip at once; only the hover fades.
    const double opacity = collapsed && titleBarHover_ ? 1 : 0;
    // Starting the fade and finishing it at once makes the opacity jump. When the target is
    // unchanged, a hover fade under way is left to run to its end.
    if (opacity != titleFade_.target()) {
        titleFade_.fadeTo(opacity);
        titleFade_.finish();
    }
}

// The pointer's position is recorded even while the sidebar is open, because followSidebar reads
// it too.
void MainContentView::setTitleHover(bool hover) {
    titleBarHover_ = hover;
    const bool collapsed = sidebarCollapsed(context_.windowVariables->sidebarFraction().get());
    titleFade_.fadeTo(collapsed && titleBarHover_ ? 1 : 0);
}

// Unlike the onboarding and waitlist screens, the viewer is made anew for each showing and
// destroyed afterwards. It gets the tab selected at that moment, and while it stays up further
// changes leave it in place.
void MainContentView::followSnapshot() {
    const bool show = services_.snapshotManager.isVisible.get() && services_.snapshotManager.image.get();
    if (show && !hud_) {
        hud_ = makeSlot(context_.slots, FrameSlot::hud, context_.browser->selectedBrowserTabUnwrapped.get());
        hud_->set_halign(Gtk::ALIGN_CENTER);
        hud_->set_valign(Gtk::ALIGN_CENTER);
        pageHolder_.add_overlay(*hud_);
        hud_->show_all();
    } else if (!show && hud_) {
        // The cast reaches Container's remove, which takes the child; the one in Gtk::Bin takes no
        // argument and hides it.
        static_cast<Gtk::Container&>(pageHolder_).remove(*hud_);
        hud_.reset();
    }
}

// Runs ahead of the default draw handler, so returning true would end the signal and leave the
// children undrawn. The colour and picture are read at each draw, which is why a change needs no
// more than queue_draw.
bool MainContentView::drawBackdrop(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    const Rgba background = colorValue(NamedColor::windowBackground, appearanceOf(context_));
    cr->set_source_rgba(background.red, background.green, background.blue, background.alpha);
    cr->paint();
    if (!services_.globalVariables.onboardingFinished() || !services_.themeService)
        return false;
    const auto& picture = services_.themeService->themeImage.get();
    if (!picture || !picture->image)
        return false;
    // The children draw with the same Cairo context, so whatever the picture changes in its state,
    // such as a rotation, must be undone first.
    cr->save();
    themeBackdrop_.paint(cr, int(width), int(height), resourcePath(*picture->image));
    cr->restore();
    return false; // the children draw over it
}

} // namespace kv::app
