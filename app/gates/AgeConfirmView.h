#pragma once
// What a window shows when nobody is signed in: "Welcome to Kevolta", three boxes (over 18, the
// terms of use, the privacy policy; the last two with a blue, underlined link to the site's page),
// and below them a grey, insensitive "Sign in" until all three are ticked, then the sign-in
// button. A link shows its page beside the boxes, replacing the one shown before. The boxes and
// the page start over whenever the signed-in user changes. On a desktop without a keyring the view
// says, before the sign-in, that it will be kept for this session only (SessionSignInNotice.h). Main
// thread only.

#include "app/account/AuthenticationManager.h"
#include "app/account/SessionSignInNotice.h"
#include "app/account/SignInView.h"
#include "app/browser/WebView.h"
#include "app/gates/AgeConfirmModel.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>

#include <functional>
#include <memory>
#include <optional>

namespace kv::app {

class AgeConfirmView : public Gtk::Box {
public:
    // pages: none when the site's host is not configured (the links then show nothing). The pages are
    // shown on the context webContext gives (the browser's, made on first use), which outlives the view.
    // sessionSecrets: the program's secret store, asked whether a keyring runs; none: not asked.
    AgeConfirmView(AuthenticationManager& authenticationManager, std::optional<WebSitePages> pages,
                   std::function<WebKitWebContext*()> webContext,
                   platform::SessionSecretStore* sessionSecrets);
    ~AgeConfirmView() override;

    const AgeConfirmModel& model() const { return model_; }
    Gtk::CheckButton& box(AgeConfirmBox box);
    Gtk::LinkButton& link(SitePage page) { return page == SitePage::termsOfUse ? termsLink_ : privacyLink_; }
    // The sign-in button once all boxes are ticked; null while the grey one is shown.
    SignInView* signIn() { return signIn_.get(); }
    Gtk::Button& greySignIn() { return greySignIn_; }
    // The shown page's address; none without a page.
    std::optional<std::string> shownURL() const { return shownURL_; }

private:
    void follow();

    AuthenticationManager& authenticationManager_;
    std::function<WebKitWebContext*()> webContext_;
    AgeConfirmModel model_;
    Gtk::Label title_{"Welcome to Kevolta"};
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Box left_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box boxes_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::CheckButton over18_{"I am over 18 years old"};
    Gtk::Box termsRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::CheckButton terms_{"I accept "};
    Gtk::LinkButton termsLink_;
    Gtk::Box privacyRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::CheckButton privacy_{"I accept "};
    Gtk::LinkButton privacyLink_;
    Gtk::Box signInHolder_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Button greySignIn_{"Sign in"};
    std::unique_ptr<SignInView> signIn_;
    Gtk::Box pageHolder_{Gtk::ORIENTATION_VERTICAL, 0};
    std::unique_ptr<WebViewWrapper> page_;
    std::optional<std::string> shownURL_;
    Gtk::Label problem_;
    SessionSignInNotice keyringNotice_;
    sigc::connection modelChanged_;
    bool following_ = false;
};

} // namespace kv::app
