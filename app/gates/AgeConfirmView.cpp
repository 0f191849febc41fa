/*
 * Builds the widgets once and then keeps them in step with the model. Ticks and link clicks go
 * into model_, whose changed signal runs follow, and follow copies the ticks, the sign-in offer,
 * the problem text and the page back to the widgets. The sign-in view and the web page exist only
 * while the model's state calls for them, so follow also creates and destroys them.
 */
#include "app/gates/AgeConfirmView.h"

#include "app/gates/GatesStyle.h"
#include "app/ui/AccessibleNames.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {
namespace {

constexpr int pageWidth = 520;
constexpr int pageHeight = 420;

// The label has to be set first, since that creates the child the cast looks for. The text is then
// used as Pango markup, so it must not contain characters such as & or <.
void styleLink(Gtk::LinkButton& link, const char* text) {
    link.set_label(text);
    link.set_relief(Gtk::RELIEF_NONE);
    link.get_style_context()->add_class("kv-site-link");
    if (auto* label = dynamic_cast<Gtk::Label*>(link.get_child()))
        label->set_markup(std::string("<u>") + text + "</u>");
}

} // namespace

AgeConfirmView::AgeConfirmView(AuthenticationManager& authenticationManager,
                               std::optional<WebSitePages> pages,
                               std::function<WebKitWebContext*()> webContext,
                               platform::SessionSecretStore* sessionSecrets)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), authenticationManager_(authenticationManager),
      webContext_(std::move(webContext)), model_(std::move(pages), authenticationManager.user),
      keyringNotice_(sessionSecrets) {
    installGatesStyle();
    set_name("Age confirmation");
    set_valign(Gtk::ALIGN_CENTER);
    title_.get_style_context()->add_class("kv-gate-title");
    title_.set_margin_bottom(20);
    pack_start(title_, Gtk::PACK_SHRINK);

    // The two boxes with links are named by all the text they stand beside.
    setAccessibleName(terms_, "I accept Terms of Use");
    setAccessibleName(privacy_, "I accept Privacy Policy");
    styleLink(termsLink_, "Terms of Use");
    styleLink(privacyLink_, "Privacy Policy");
    termsRow_.pack_start(terms_, Gtk::PACK_SHRINK);
    termsRow_.pack_start(termsLink_, Gtk::PACK_SHRINK);
    privacyRow_.pack_start(privacy_, Gtk::PACK_SHRINK);
    privacyRow_.pack_start(privacyLink_, Gtk::PACK_SHRINK);
    boxes_.set_margin_start(10);
    boxes_.set_halign(Gtk::ALIGN_START);
    boxes_.pack_start(over18_, Gtk::PACK_SHRINK);
    boxes_.pack_start(termsRow_, Gtk::PACK_SHRINK);
    boxes_.pack_start(privacyRow_, Gtk::PACK_SHRINK);

    greySignIn_.set_sensitive(false);
    greySignIn_.get_style_context()->add_class("kv-grey-sign-in");
    signInHolder_.set_halign(Gtk::ALIGN_CENTER);
    signInHolder_.set_margin_top(20);
    signInHolder_.pack_start(greySignIn_, Gtk::PACK_SHRINK);

    left_.set_valign(Gtk::ALIGN_CENTER);
    left_.pack_start(boxes_, Gtk::PACK_SHRINK);
    left_.pack_start(signInHolder_, Gtk::PACK_SHRINK);
    pageHolder_.set_margin_start(20);
    pageHolder_.set_margin_end(20);
    pageHolder_.set_margin_bottom(20);
    // show_all in the constructor passes over a widget with this flag, so the empty page area
    // stays hidden until follow shows it. The problem label below uses the same flag.
    pageHolder_.set_no_show_all(true);
    problem_.set_line_wrap(true);
    problem_.set_max_width_chars(44);
    problem_.set_xalign(0);
    problem_.set_margin_top(20);
    problem_.set_no_show_all(true);
    left_.pack_end(problem_, Gtk::PACK_SHRINK);
    keyringNotice_.set_margin_top(20);
    // Packed from the end after problem_, so the notice stands above the problem text.
    left_.pack_end(keyringNotice_, Gtk::PACK_SHRINK);
    row_.set_halign(Gtk::ALIGN_CENTER);
    row_.pack_start(left_, Gtk::PACK_SHRINK);
    row_.pack_start(pageHolder_, Gtk::PACK_SHRINK);
    pack_start(row_, Gtk::PACK_SHRINK);

    const std::pair<Gtk::CheckButton*, AgeConfirmBox> boxes[] = {
        {&over18_, AgeConfirmBox::over18},
        {&terms_, AgeConfirmBox::termsOfUse},
        {&privacy_, AgeConfirmBox::privacyPolicy},
    };
    // The slots copy the pointer and the enum value, because the array ends with the constructor
    // while the buttons live on as members.
    for (const auto& [button, which] : boxes)
        button->signal_toggled().connect([this, button, which] {
            if (!following_)
                model_.setTicked(which, button->get_active());
        });
    // With false as the last argument the slot runs before GTK's own handler, and returning true
    // stops the signal there. Otherwise GTK would try to open the button's URI in an outside
    // program.
    termsLink_.signal_activate_link().connect(
        [this] {
            model_.show(SitePage::termsOfUse);
            return true;
        },
        false);
    privacyLink_.signal_activate_link().connect(
        [this] {
            model_.show(SitePage::privacyPolicy);
            return true;
        },
        false);
    modelChanged_ = model_.changed().connect([this] { follow(); });
    show_all();
    // Runs after show_all so that follow has the last word on what is visible.
    follow();
}

AgeConfirmView::~AgeConfirmView() {
    // Disconnected before the members go, since follow touches almost all of them.
    modelChanged_.disconnect();
}

Gtk::CheckButton& AgeConfirmView::box(AgeConfirmBox which) {
    switch (which) {
    case AgeConfirmBox::over18:
        return over18_;
    case AgeConfirmBox::termsOfUse:
        return terms_;
    case AgeConfirmBox::privacyPolicy:
        return privacy_;
    }
    // Reached only with a value outside the enum; a reference has to be returned all the same.
    return over18_;
}

void AgeConfirmView::follow() {
    // set_active emits toggled whenever it changes a box. The flag keeps these echoes from going
    // back into the model, which already has the value.
    following_ = true;
    for (auto which : {AgeConfirmBox::over18, AgeConfirmBox::termsOfUse, AgeConfirmBox::privacyPolicy})
        box(which).set_active(model_.ticked(which));
    following_ = false;

    // Acts only when the offer changes: choosing a page while all boxes are ticked keeps the same
    // sign-in view. A change of user ends in the second branch, because the model's reset unticks
    // the boxes.
    if (model_.signInOffered() && !signIn_) {
        greySignIn_.hide();
        signIn_ = std::make_unique<SignInView>(authenticationManager_);
        signInHolder_.pack_start(*signIn_, Gtk::PACK_SHRINK);
        signIn_->show();
    } else if (!model_.signInOffered() && signIn_) {
        signInHolder_.remove(*signIn_);
        signIn_.reset();
        greySignIn_.show();
    }

    problem_.set_text(model_.problem().value_or(""));
    problem_.set_visible(model_.problem().has_value());

    const auto& url = model_.selectedURL();
    // Ticks lead here too, so an unchanged address must return before the page is torn down, or
    // each tick would load it again.
    if (url == shownURL_)
        return;
    page_.reset();
    shownURL_ = url;
    // There is no address here only after a page was shown: at the start none equals none and the
    // function has returned above.
    if (!url) {
        pageHolder_.hide();
        return;
    }
    // The context is asked for here and not in the constructor, so a view whose links nobody
    // clicks never needs one.
    page_ = std::make_unique<WebViewWrapper>(*url, webContext_());
    GtkWidget* view = page_->widget();
    // A size request is a minimum; the expand and fill flags below let the page take any further
    // room in the holder.
    gtk_widget_set_size_request(view, pageWidth, pageHeight);
    gtk_box_pack_start(GTK_BOX(pageHolder_.gobj()), view, TRUE, TRUE, 0);
    pageHolder_.show();
}

} // namespace kv::app
