/*
 * Runs tables of inputs through the address checks and the application matcher, with no display
 * needed. The first table goes through FakeWorkspace::openURL, which applies checkWebURL and
 * records what passes; the other two call webAddressFromText and matchApplication directly. Each
 * row pairs an input with the result or the error it must give, so a new rule usually needs just a
 * new row.
 */
#include "platform/workspace/Workspace.h"

#include "platform/workspace/fake/FakeWorkspace.h"

#include <gtest/gtest.h>

#include <variant>

using namespace kv::platform;

namespace {

TEST(Workspace, OnlyWebAddressesAreOpened) {
    struct Case {
        const char* url;
        // Empty when the address must be accepted.
        std::optional<WorkspaceError> error;
    };
    // Another scheme gives refusedScheme. A missing host, a blank or tab, an escaped blank in the
    // host, and text with no scheme give invalidUrl.
    const Case cases[] = {
        {"http://127.0.0.1:8080/login.html", std::nullopt},
        {"https://example.test/", std::nullopt},
        {"HTTPS://Example.test/a?b#c", std::nullopt},
        {"file:///etc/passwd", WorkspaceError::refusedScheme},
        {"javascript:alert(1)", WorkspaceError::refusedScheme},
        {"x-apple.systempreferences:com.apple.preferences", WorkspaceError::refusedScheme},
        {"ftp://host/file", WorkspaceError::refusedScheme},
        {"http:///no-host", WorkspaceError::invalidUrl},
        {"not a url", WorkspaceError::invalidUrl},
        {"https://exa mple.test/", WorkspaceError::invalidUrl},
        {"https://exa%20mple.test/", WorkspaceError::invalidUrl},
        {"https://example.test\t/", WorkspaceError::invalidUrl},
        {"", WorkspaceError::invalidUrl},
    };
    FakeWorkspace workspace;
    // Without a default browser the fake answers noHandler, and the rows that should be accepted
    // would fail.
    workspace.setDefaultBrowser(AppInfo{"web.desktop", "Web", "web"});
    for (const auto& c : cases) {
        auto opened = workspace.openURL(c.url);
        if (c.error) {
            ASSERT_FALSE(opened) << c.url;
            EXPECT_EQ(opened.error().error, *c.error) << c.url;
        } else {
            ASSERT_TRUE(opened) << c.url;
            EXPECT_EQ(opened->app.name, "Web");
        }
    }
    // Three rows carry no error, and refused addresses must leave no record. Adding an accepted
    // row means raising this number.
    EXPECT_EQ(workspace.openedUrls().size(), 3u);
}

// What an agent opens for an address written by a user or a model.
TEST(Workspace, WebAddressFromText) {
    struct Case {
        const char* text;
        // The alternative held selects the check: text is the address expected, an error code is
        // the refusal expected.
        std::variant<const char*, WorkspaceError> expected;
    };
    const Case cases[] = {
        {"example.test", "https://example.test"},
        {"  www.example.test/a?b=1  ", "https://www.example.test/a?b=1"},
        {"localhost:8080/login.html", "https://localhost:8080/login.html"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"HTTPS://EXAMPLE.TEST", "https://EXAMPLE.TEST"},
        {"Http://example.test/x", "http://example.test/x"},
        {"file:///etc/passwd", WorkspaceError::refusedScheme},
        {"FILE:///etc/passwd", WorkspaceError::refusedScheme},
        {"smb://server/share", WorkspaceError::refusedScheme},
        {"ws://example.test/socket", WorkspaceError::refusedScheme},
        {"mailto:someone@example.test", WorkspaceError::refusedScheme},
        {"javascript:alert(1)", WorkspaceError::refusedScheme},
        {"", WorkspaceError::invalidUrl},
        {"   ", WorkspaceError::invalidUrl},
        {"https://", WorkspaceError::invalidUrl},
        {"not an address", WorkspaceError::invalidUrl},
        {"https://example.test/a b", WorkspaceError::invalidUrl},
    };
    for (const auto& c : cases) {
        auto address = webAddressFromText(c.text);
        if (auto* expected = std::get_if<const char*>(&c.expected)) {
            ASSERT_TRUE(address) << c.text << ": " << address.error().detail;
            EXPECT_EQ(*address, *expected) << c.text;
        } else {
            ASSERT_FALSE(address) << c.text << " -> " << *address;
            EXPECT_EQ(address.error().error, std::get<WorkspaceError>(c.expected)) << c.text;
        }
    }
}

TEST(Workspace, ApplicationMatchingByNamePrefixThenDesktopId) {
    const std::vector<AppInfo> apps = {
        {"org.gnome.TextEditor.desktop", "Text Editor", "gnome-text-editor"},
        {"google-chrome.desktop", "Google Chrome", "google-chrome"},
        {"galculator.desktop", "Galculator", "galculator"},
    };
    struct Case {
        const char* name;
        std::optional<std::string> id;
    };
    // "org.gnome" starts no name, so the desktop ids are tried next. "chrome" starts neither a
    // name nor an id. An empty name selects nothing, although it is a prefix of every entry.
    const Case cases[] = {
        {"google", "google-chrome.desktop"},
        {"GOOGLE CH", "google-chrome.desktop"},
        {"chrome", std::nullopt}, // a prefix test: "Google Chrome" does not start with it
        {"text", "org.gnome.TextEditor.desktop"},
        {"org.gnome", "org.gnome.TextEditor.desktop"}, // by desktop id
        {"galc", "galculator.desktop"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto match = matchApplication(apps, c.name);
        // Reducing the match to an optional id lets one comparison cover both a wrong entry and an
        // unexpected match or miss.
        EXPECT_EQ(match ? std::optional<std::string>(match->id) : std::nullopt, c.id) << c.name;
    }
}

} // namespace
