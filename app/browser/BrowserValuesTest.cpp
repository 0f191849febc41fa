// The tab layer's value rules: icon sizes, display titles, chat history, download names, menu items
// and address helpers, and where an installed program finds its page scripts.
#include "app/browser/ChatHistoryText.h"
#include "app/browser/DisplayTitle.h"
#include "app/browser/DownloadName.h"
#include "app/browser/FaviconUrl.h"
#include "app/browser/MenuItemIdentifier.h"
#include "app/browser/UrlText.h"
#include "app/browser/WebViewOptions.h"
#include "platform/core/Graphemes.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::app {
namespace {

// Covers how a sizes attribute becomes a width and a height.
TEST(FaviconUrlTest, SizesAttributes) {
    struct Case {
        std::optional<std::string_view> sizes;
        FaviconSize expected;
    };
    // Each side of the x is read by itself, sign included, and a side that is no whole number
    // stays empty without spoiling the other: "16x" keeps the width 16, "1 6x16" only the height
    // 16. A list such as "16x16 32x32" gives neither, although it begins with a good size.
    const Case cases[] = {
        {"32x32", {32, 32}},
        {"+16x-8", {16, -8}},
        {"any", {}},
        {"16x16 32x32", {}},
        {"16x", {16, std::nullopt}},
        {"ax12", {std::nullopt, 12}},
        {"1 6x16", {std::nullopt, 16}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // The last row has no attribute at all, so the optional is tested before it is read for
        // the label.
        SCOPED_TRACE(c.sizes ? std::string(*c.sizes) : "absent");
        EXPECT_EQ(faviconSize(c.sizes), c.expected);
    }
}

TEST(DisplayTitleTest, Titles) {
    struct Case {
        std::string title;
        std::string shown;
    };
    // A web address is shown as its registrable domain, which can need more than the last two
    // labels: news.bbc.co.uk becomes bbc.co.uk, not co.uk. An IP address stays whole, a port is
    // dropped, and text that is no address passes through unchanged, the empty title included.
    const Case cases[] = {
        {"about:blank", "New tab"},
        {"https://a.b.c.example.com/x", "example.com"},
        {"https://news.bbc.co.uk/", "bbc.co.uk"},
        {"http://localhost:8080/", "localhost"},
        {"http://127.0.0.1/", "127.0.0.1"},
        {"Hello", "Hello"},
        {"example.com", "example.com"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayTitle(c.title), c.shown) << c.title;
}

ChatItem user(std::string text) {
    return {ChatItemOwner::user, std::move(text), ChatItemType::regular, false};
}
// The defaults make a visible, regular reply, so a row below spells out a type or the hidden flag
// only where that is what it tests.
ChatItem agent(std::string text, ChatItemType type = ChatItemType::regular, bool hidden = false) {
    return {ChatItemOwner::agent, std::move(text), type, hidden};
}

TEST(ChatHistoryTextTest, Conversations) {
    // The words lamp0 to lamp99, each with its space, come to 10 × 6 + 90 × 7 = 690 characters,
    // well past the 400 of chatLineLength, so this reply has to be cut.
    std::string longReply;
    for (int i = 0; i < 100; ++i)
        longReply += "lamp" + std::to_string(i) + " ";
    struct Case {
        const char* name;
        std::vector<ChatItem> items;
        std::string text;
    };
    // In the five exchanges the walk goes from the newest item back: b5, u5, b4, u4, b3, u3, then
    // b2, where it ends. Each a-reply inside that stretch is passed over because the b-reply after
    // it has already been taken for the same user message.
    const Case cases[] = {
        {"empty", {}, ""},
        {"five exchanges keep the last three and the reply before them",
         {user("u1"), agent("a1"), agent("b1"), user("u2"), agent("a2"), agent("b2"), user("u3"), agent("a3"),
          agent("b3"), user("u4"), agent("a4"), agent("b4"), user("u5"), agent("a5"), agent("b5")},
         "<chatHistory>\nagent: b2\nuser: u3\nagent: b3\nuser: u4\nagent: b4\nuser: u5\nagent: "
         "b5\n</chatHistory>"},
        {"hidden and non-regular replies are passed over",
         {user("q"), agent("kept"), agent("secret", ChatItemType::regular, true),
          agent("ok", ChatItemType::loading)},
         "<chatHistory>\nuser: q\nagent: kept\n</chatHistory>"},
        {"a reply without a line break and the next message stay on lines of their own",
         {user("Find a lamp\n"), agent("I added the red lamp."), user("user: and a bulb")},
         "<chatHistory>\nuser: Find a lamp\nagent: I added the red lamp.\nuser: user: and a "
         "bulb\n</chatHistory>"},
        {"blank messages give no line, so no role stands alone",
         {user("  \n"), user("Buy it"), agent("\n"), agent("Bought.\n")},
         "<chatHistory>\nuser: Buy it\nagent: Bought.\n</chatHistory>"},
        {"a message of several lines is one line",
         {user("Fill the form:\n  name Ada\n\n  date today\n")},
         "<chatHistory>\nuser: Fill the form: name Ada date today\n</chatHistory>"},
        {"a suggestion list is no line; the suggestion pressed is the user's",
         {user("Add the lamp to the cart"), agent("Added.\n"),
          agent("Follow up questions:", ChatItemType::recommendation), user("Check out\n")},
         "<chatHistory>\nuser: Add the lamp to the cart\nagent: Added.\nuser: Check out\n</chatHistory>"},
        {"only hidden agent items give nothing", {agent("h", ChatItemType::regular, true)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chatHistoryText(c.items), c.text);
    }

    // A long reply keeps its start, up to the end of a word, and says that it was cut.
    const std::string text = chatHistoryText({user("q"), agent(longReply)});
    const std::string head = "<chatHistory>\nuser: q\nagent: ", tail = "…\n</chatHistory>";
    // Stops the test here on failure, because the substr below takes its position and length from
    // both ends being present.
    ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
    const std::string kept = text.substr(head.size(), text.size() - head.size() - tail.size());
    EXPECT_TRUE(longReply.starts_with(kept)) << kept;
    // Being a prefix is not enough: a cut after "lamp1" inside "lamp12" would pass that check. The
    // character that follows the kept part in the full reply must be the space that ends a word.
    EXPECT_EQ(longReply[kept.size()], ' ') << "cut inside a word: " << kept;
    // The lower bound catches a cut that throws away far too much. The last word to end below 400
    // characters is lamp57, at 60 + 47 × 7 + 6 = 395.
    EXPECT_GT(platform::graphemeCount(kept), chatLineLength / 2);
    EXPECT_LT(platform::graphemeCount(kept), chatLineLength);
}

TEST(DownloadNameTest, SuggestedNamesBecomeOneComponent) {
    struct Case {
        std::string suggested;
        std::optional<std::string> base;
    };
    // Only the last path component counts, so folders in a suggestion cannot move the file
    // elsewhere. Nothing usable remains when that component is empty, "." or "..", as in "a/" and
    // "dir/..". The name with a NUL is built with its length, since the literal alone would end at
    // "a".
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/abs/x.txt", "x.txt"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"dir/..", std::nullopt},
        {"a/", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        auto base = downloadBaseName(c.suggested);
        EXPECT_EQ(base ? std::optional(*base) : std::nullopt, c.base) << c.suggested;
    }
}

TEST(DownloadNameTest, NumberedCandidates) {
    struct Case {
        std::string name;
        int n;
        std::string candidate;
    };
    // The number goes before the last dot only, so archive.tar.gz becomes "archive.tar (2).gz". A
    // leading dot starts no extension, which is why .profile gets its number at the end, and 0
    // stands for the name as it is.
    const Case cases[] = {
        {"report.pdf", 0, "report.pdf"},
        {"report.pdf", 1, "report (1).pdf"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"README", 1, "README (1)"},
        {".profile", 1, ".profile (1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberedName(c.name, c.n), c.candidate);
}

TEST(DownloadNameTest, ADownloadNeverReplacesAFile) {
    kv::test::TempDir dir;
    // The temporary stream closes at the end of this statement, so the file and its text are on
    // disk before the first reservation.
    std::ofstream(dir.path() / "report.pdf") << "first";
    // The test creates nothing between the two calls, so the second can arrive at (2) only if the
    // first left "report (1).pdf" taken. The folder in "x/report.pdf" is dropped, which makes both
    // calls compete for the same name.
    auto second = reserveDownloadFile(dir.path(), "report.pdf");
    auto third = reserveDownloadFile(dir.path(), "x/report.pdf");
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->filename(), "report (1).pdf");
    EXPECT_EQ(third->filename(), "report (2).pdf");
    // Reads the original back to show that neither reservation emptied or overwrote it.
    std::ifstream first(dir.path() / "report.pdf");
    std::string kept;
    first >> kept;
    EXPECT_EQ(kept, "first");
    EXPECT_EQ(reserveDownloadFile(dir.path(), "..").error(), DownloadNameError::noName);
}

TEST(MenuItemIdentifierTest, RawValuesReadBack) {
    struct Case {
        MenuItemIdentifier identifier;
        std::string raw;
    };
    const Case cases[] = {
        {MenuItemIdentifier::copy, "WKMenuItemIdentifierCopy"},
        {MenuItemIdentifier::openImageInNewWindow, "WKMenuItemIdentifierOpenImageInNewWindow"},
        {MenuItemIdentifier::speechMenu, "WKMenuItemIdentifierSpeechMenu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toString(c.identifier), c.raw);
        EXPECT_EQ(menuItemIdentifierFromString(c.raw), c.identifier);
    }
    // Matching is exact: a different case in the last word, or the name without its prefix, is not
    // recognised.
    EXPECT_EQ(menuItemIdentifierFromString("WKMenuItemIdentifiercopy"), std::nullopt);
    EXPECT_EQ(menuItemIdentifierFromString("copy"), std::nullopt);
}

TEST(MenuItemIdentifierTest, TheMenuIsRewritten) {
    using Kind = MenuItemDecision::Kind;
    struct Case {
        MenuItemIdentifier identifier;
        std::string title;
        MenuItemDecision decision;
    };
    // Renaming depends on the title as well as the identifier: the English wording loses "in New
    // Window" and its mnemonic underscore, while the German title for the same identifier is kept
    // as it stands. Removal goes by the identifier alone, hence the rows titled "anything".
    const Case cases[] = {
        {MenuItemIdentifier::openImageInNewWindow, "Open _Image in New Window", {Kind::rename, "Open Image"}},
        {MenuItemIdentifier::openMediaInNewWindow, "Open Video in New Window", {Kind::rename, "Open Video"}},
        {MenuItemIdentifier::openFrameInNewWindow, "Open Frame in New Window", {Kind::rename, "Open Frame"}},
        {MenuItemIdentifier::openImageInNewWindow, "Bild in neuem Fenster öffnen", {Kind::keep, ""}},
        {MenuItemIdentifier::openLinkInNewWindow, "Open Link in New _Window", {Kind::remove, ""}},
        {MenuItemIdentifier::downloadImage, "Save Image", {Kind::remove, ""}},
        {MenuItemIdentifier::downloadLinkedFile, "anything", {Kind::remove, ""}},
        {MenuItemIdentifier::downloadMedia, "anything", {Kind::remove, ""}},
        {MenuItemIdentifier::toggleFullScreen, "anything", {Kind::remove, ""}},
        {MenuItemIdentifier::copyLink, "Copy Link", {Kind::keep, ""}},
        {MenuItemIdentifier::openLink, "Open Link", {Kind::keep, ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideMenuItem(c.identifier, c.title), c.decision) << c.title;
}

TEST(UrlTextTest, Addresses) {
    EXPECT_EQ(faviconKey("https://www.example.com/a"), "example.com");
    EXPECT_EQ(faviconKey("https://wwwwww.example.com/"), "wwwexample.com");
    EXPECT_EQ(faviconKey("about:blank"), "");
    EXPECT_EQ(ensureURLScheme("https://x"), "https://x");
    // The text before the colon is a host and not a scheme, and localhost gets http where other
    // hosts get https.
    EXPECT_EQ(ensureURLScheme("localhost:3000"), "http://localhost:3000");
    EXPECT_EQ(ensureURLScheme("example.com"), "https://example.com");
    // The page's folder is /dir/, so one step up is the root of the site. With an empty base, as
    // in the next check, a relative address resolves to nothing.
    EXPECT_EQ(resolveUrl("https://a.test/dir/page", "../icon.png"), "https://a.test/icon.png");
    EXPECT_EQ(resolveUrl("", "icon.png"), std::nullopt);
    EXPECT_EQ(absoluteUrlWithHost("https://a b"), std::nullopt);
}

TEST(WebViewOptionsTest, AnInstalledProgramFindsItsScriptsBesideItsBinFolder) {
    test::TempDir root;
    std::filesystem::create_directories(root / "usr/share/kevolta/browser-scripts");
    // This tree has a bin folder but no share folder beside it, for the case where the scripts are
    // missing.
    std::filesystem::create_directories(root / "opt/kevolta/bin");
    struct Case {
        const char* name;
        std::filesystem::path program;
        std::optional<std::filesystem::path> expected;
    };
    // No program file is created, so the answer rests on the path and the script folder. From
    // usr/app the same ../share folder does exist; the result is still empty because the program's
    // own folder is not called bin.
    const Case cases[] = {
        {"unpacked or installed", root / "usr/bin/kevolta-main", root / "usr/share/kevolta/browser-scripts"},
        {"installed without the scripts", root / "opt/kevolta/bin/kevolta-main", std::nullopt},
        {"a program of the build tree", root / "usr/app/kevolta-main", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebViewOptions::installedScriptDirectory(c.program), c.expected) << c.name;
}

} // namespace
} // namespace kv::app
