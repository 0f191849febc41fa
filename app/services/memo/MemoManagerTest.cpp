/*
 * Checks memo identity, the shared list and its announcements, and which memo a page may be filled
 * from. Memos are told apart by their content text, so a list's order can be compared as plain
 * strings. The page lookup runs from a table with a new manager per row, and the last tests cover
 * the origin helpers it rests on and the publishing of added pairs.
 */
#include "app/services/memo/MemoManager.h"

#include "app/services/memo/PageOrigin.h"

#include <gtest/gtest.h>

#include <regex>

namespace kv::app {
namespace {

// One timestamp for all memos made here, so that equal arguments give memos differing in nothing
// but their id.
const auto memoNow = std::chrono::system_clock::now();

MemoPtr memoAt(std::optional<std::string> url, std::string content = "") {
    return Memo::make(std::move(content), std::move(url), memoNow);
}

std::vector<std::string> contents(const MemoManager& manager) {
    std::vector<std::string> out;
    for (const auto& memo : manager.memos.get())
        out.push_back(memo->content.get());
    return out;
}

TEST(MemoManager, IdsAreUpperCaseUuidsAndIdentityIsTheId) {
    auto a = memoAt("https://a.example/");
    auto b = memoAt("https://a.example/");
    // regex_match must cover the whole id, so extra characters at either end fail as well.
    EXPECT_TRUE(
        std::regex_match(a->id(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << a->id();
    EXPECT_NE(a->id(), b->id());
    EXPECT_FALSE(*a == *b); // same fields, different memos
    EXPECT_TRUE(*a == *a);
    auto pair = KeyValuePair::make("user", "ann", KeyValuePair::Masking::plain);
    auto twin = KeyValuePair::make("user", "ann", KeyValuePair::Masking::plain);
    EXPECT_FALSE(*pair == *twin);
    EXPECT_FALSE(pair->webPasswordsFormField()); // a pair the user adds has no captured field
}

TEST(MemoManager, ListOperationsKeepOrderAndAnnounceEveryChange) {
    MemoManager manager;
    int announcements = 0;
    // Connected before the first append, so the counts below include each change from the start.
    manager.memos.changed().connect([&](const Memos&) { ++announcements; });
    auto first = memoAt("https://a.example/", "first");
    auto second = memoAt("https://b.example/", "second");
    auto third = memoAt(std::nullopt, "third");
    manager.append(first);
    manager.append(second);
    manager.append(third);
    EXPECT_EQ(contents(manager), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(announcements, 3);

    EXPECT_TRUE(manager.contains(*second));
    // A new memo with the same address and text has another id, so the list does not contain it.
    EXPECT_FALSE(manager.contains(*memoAt("https://b.example/", "second")));

    second->content.set("second, edited");
    // Setting the content changes the memo, not the list; the list's observers hear of it through
    // this call.
    manager.announceEdit(*second);
    EXPECT_EQ(contents(manager), (std::vector<std::string>{"first", "second, edited", "third"}));
    EXPECT_EQ(manager.memos.get()[1], second); // the same object, at the same index
    EXPECT_EQ(announcements, 4);

    manager.announceEdit(*memoAt(std::nullopt)); // not listed: nothing
    EXPECT_EQ(announcements, 4);

    manager.remove(*second);
    EXPECT_EQ(contents(manager), (std::vector<std::string>{"first", "third"}));
    // Removing an absent memo still sets the list, so what is checked here is the content and not
    // the number of announcements.
    manager.remove(*second); // already gone: the list stays
    EXPECT_EQ(contents(manager), (std::vector<std::string>{"first", "third"}));
}

TEST(MemoManager, RemoveTakesEveryEntryOfTheId) {
    MemoManager manager;
    auto twice = memoAt("https://a.example/", "twice");
    manager.append(twice);
    manager.append(memoAt("https://a.example/", "other"));
    // The same object is listed twice, around another memo, so a removal that stopped at the first
    // match would leave one behind.
    manager.append(twice);
    manager.remove(*twice);
    EXPECT_EQ(contents(manager), (std::vector<std::string>{"other"}));
}

TEST(MemoManager, PageLookupMatchesTheWholeOrigin) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> memoUrls; // memo i has content "i"
        std::optional<std::string> page;
        std::optional<std::string> expected; // content of the memo found
    };
    // Rows differ from a match in one part of the origin at a time. In the last row the memos have
    // the origins http on 80, https on 8443 and https on 443; the page names no port and gets 443,
    // so memo 2 is found. The about:blank and file rows have equal addresses on both sides and
    // still find nothing, because neither has a host.
    const Case cases[] = {
        {"same origin, other path", {"https://shop.example/login"}, "https://shop.example/account?x=1", "0"},
        {"host letter case and explicit default port",
         {"https://Shop.Example/login"},
         "https://shop.example:443/",
         "0"},
        {"other port",
         {"http://127.0.0.1:8001/login.html"},
         "http://127.0.0.1:8002/login.html",
         std::nullopt},
        {"same port", {"http://127.0.0.1:8001/login.html"}, "http://127.0.0.1:8001/other.html", "0"},
        {"https memo, http page", {"https://shop.example/login"}, "http://shop.example/login", std::nullopt},
        {"http memo, https page", {"http://shop.example/login"}, "https://shop.example/login", std::nullopt},
        {"other host", {"https://shop.example/"}, "https://evil.example/", std::nullopt},
        {"subdomain", {"https://shop.example/"}, "https://www.shop.example/", std::nullopt},
        {"memo without url", {std::nullopt}, "https://shop.example/", std::nullopt},
        {"memo on a blank page", {"about:blank"}, "about:blank", std::nullopt},
        {"memo on a file", {"file:///tmp/login.html"}, "file:///tmp/login.html", std::nullopt},
        {"page without url", {"https://shop.example/"}, std::nullopt, std::nullopt},
        {"page not an address", {"https://shop.example/"}, "shop.example", std::nullopt},
        {"two memos of one origin: the first",
         {"https://other.example/", "https://shop.example/a", "https://shop.example/b"},
         "https://shop.example/c",
         "1"},
        {"first match skips memos of other origins",
         {"http://shop.example/", "https://shop.example:8443/", "https://shop.example/"},
         "https://shop.example/",
         "2"},
    };
    for (const auto& c : cases) {
        MemoManager manager;
        // The content is the memo's index, so an expected "1" means the second memo in the list.
        for (std::size_t i = 0; i < c.memoUrls.size(); ++i)
            manager.append(memoAt(c.memoUrls[i], std::to_string(i)));
        const auto found = manager.memoForPage(c.page);
        if (c.expected) {
            // ASSERT rather than EXPECT, since the next line dereferences the result.
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(found->content.get(), *c.expected) << c.name;
        } else {
            // The message is evaluated only when the check fails, so found is not null where it is
            // dereferenced.
            EXPECT_FALSE(found) << c.name << " found " << found->content.get();
        }
    }
}

TEST(PageOrigin, HostsForDisplay) {
    EXPECT_EQ(pageHost("https://shop.example:8443/x"), "shop.example");
    EXPECT_EQ(pageHost("about:blank"), std::nullopt);
    EXPECT_EQ(pageHost(""), std::nullopt);
    // The address names no port, so 443 comes from the table of scheme defaults.
    EXPECT_EQ(pageOrigin("wss://chat.example/socket"), (PageOrigin{"wss", "chat.example", 443}));
}

TEST(Memo, AppendedPairsArePublished) {
    auto memo = memoAt("https://a.example/");
    int announcements = 0;
    memo->keyValuePairs.changed().connect([&](const KeyValuePairs&) { ++announcements; });
    memo->appendPair(KeyValuePair::make("key", "value", KeyValuePair::Masking::plain));
    // Ends the test here if the pair was not added.
    ASSERT_EQ(memo->keyValuePairs.get().size(), 1u);
    EXPECT_EQ(announcements, 1);
}

} // namespace
} // namespace kv::app
