#pragma once
// The state of the age and terms confirmation: three boxes (over 18, terms of use, privacy policy)
// that must all be ticked before the sign-in button is offered, and the one site page shown beside
// them. Nothing is sent or stored; every change of the signed-in user (a sign-in or a sign-out)
// starts over with unticked boxes and no page. Main thread only.

#include "app/gates/WebSitePages.h"
#include "app/services/auth/KevoltaUser.h"
#include "platform/core/Published.h"

#include <sigc++/sigc++.h>

#include <optional>
#include <string>

namespace kv::app {

enum class AgeConfirmBox { over18, termsOfUse, privacyPolicy };
enum class SitePage { termsOfUse, privacyPolicy };

class AgeConfirmModel {
public:
    // pages: none when the site's host is not configured; the links then show no page.
    AgeConfirmModel(std::optional<WebSitePages> pages, platform::Published<std::optional<KevoltaUser>>& user);
    ~AgeConfirmModel();
    AgeConfirmModel(const AgeConfirmModel&) = delete;
    AgeConfirmModel& operator=(const AgeConfirmModel&) = delete;

    bool ticked(AgeConfirmBox box) const;
    void setTicked(AgeConfirmBox box, bool ticked);
    // Whether the sign-in button is offered instead of the grey one.
    bool signInOffered() const { return over18_ && terms_ && privacy_; }

    // A link replaces the page shown; nothing ever clears it but a new user. Without a configured
    // site the link shows why its page cannot be shown instead (problem()).
    void show(SitePage page);
    const std::optional<std::string>& selectedURL() const { return selectedURL_; }
    const std::optional<std::string>& problem() const { return problem_; }

    // Emitted after every change of the boxes or the page.
    sigc::signal<void()>& changed() { return changed_; }

private:
    void reset();

    std::optional<WebSitePages> pages_;
    bool over18_ = false;
    bool terms_ = false;
    bool privacy_ = false;
    std::optional<std::string> selectedURL_;
    std::optional<std::string> problem_;
    sigc::signal<void()> changed_;
    sigc::connection userChanged_;
};

} // namespace kv::app
