/*
 * Checks the addresses WebSitePages produces from fixed settings, without reading the real
 * environment. Each test walks a table whose expected terms address is empty where no page may
 * come out; the first covers the configured site alone, the second the choice between site and
 * built-in back end.
 */
#include "app/gates/WebSitePages.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kv::app {
namespace {

llm::Configuration configuration(std::map<std::string, std::string> settings) {
    return llm::Configuration(llm::fixedConfigurationSources(std::move(settings), {}));
}

TEST(WebSitePagesTest, PagesAreHttpsExceptOnALoopbackHostWithTheSwitchOn) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::optional<std::string> terms; // none: refused
    };
    // The keys are string views, while the settings map needs strings.
    const std::string host(WebSitePages::hostKey);
    const std::string loopback(WebSitePages::allowLoopbackHttpKey);
    const Case cases[] = {
        {"public host", {{host, "www.site.test"}}, "https://www.site.test/browser/terms"},
        {"public host with a port",
         {{host, "www.site.test:8443"}},
         "https://www.site.test:8443/browser/terms"},
        {"the switch does nothing for a public host",
         {{host, "www.site.test"}, {loopback, "true"}},
         "https://www.site.test/browser/terms"},
        {"loopback without the switch", {{host, "127.0.0.1:8080"}}, "https://127.0.0.1:8080/browser/terms"},
        {"loopback with the switch",
         {{host, "127.0.0.1:8080"}, {loopback, "true"}},
         "http://127.0.0.1:8080/browser/terms"},
        {"localhost with the switch",
         {{host, "localhost:9"}, {loopback, "true"}},
         "http://localhost:9/browser/terms"},
        {"not configured", {}, std::nullopt},
        {"a path", {{host, "www.site.test/evil"}}, std::nullopt},
        {"a user", {{host, "user@www.site.test"}}, std::nullopt},
        {"a scheme", {{host, "http://www.site.test"}}, std::nullopt},
        {"an empty port", {{host, "www.site.test:"}}, std::nullopt},
        {"a blank", {{host, "www.site.test x"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto pages = WebSitePages::fromConfiguration(configuration(c.settings));
        // An assertion, not an expectation: the lines below read both optionals, so a mismatch has
        // to end the test here.
        ASSERT_EQ(pages.has_value(), c.terms.has_value()) << c.name;
        if (!pages)
            continue;
        EXPECT_EQ(pages->termsURL(), *c.terms) << c.name;
        const auto base = c.terms->substr(0, c.terms->size() - std::string("terms").size());
        EXPECT_EQ(pages->privacyURL(), base + "privacy") << c.name;
    }
}

TEST(WebSitePagesTest, WithoutASiteTheBackEndInThisProgramShowsItsOwnPagesOnLoopback) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::optional<std::string> terms; // none: no page to show
    };
    const std::string host(WebSitePages::hostKey);
    const Case cases[] = {
        {"the built-in back end",
         {{"app.server.inThisProgram", "true"}, {"app.server.productionURL", "http://127.0.0.1:41234"}},
         "http://127.0.0.1:41234/browser/terms"},
        {"a site wins",
         {{host, "www.site.test"},
          {"app.server.inThisProgram", "true"},
          {"app.server.productionURL", "http://127.0.0.1:41234"}},
         "https://www.site.test/browser/terms"},
        {"a back end elsewhere", {{"app.server.productionURL", "https://api.site.test"}}, std::nullopt},
        {"not on loopback",
         {{"app.server.inThisProgram", "true"}, {"app.server.productionURL", "http://10.0.0.2:41234"}},
         std::nullopt},
        {"with a path",
         {{"app.server.inThisProgram", "true"}, {"app.server.productionURL", "http://127.0.0.1:41234/x"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto pages = WebSitePages::toShow(configuration(c.settings));
        // Comparing optionals covers both outcomes at once: a missing page matches only an
        // expected none.
        EXPECT_EQ(pages ? std::optional(pages->termsURL()) : std::nullopt, c.terms) << c.name;
    }
}

} // namespace
} // namespace kv::app
