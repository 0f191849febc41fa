// The browser started on a machine whose files are broken. A settings file whose value nests 10^5
// deep once crashed it at every start: it is set aside whole and the browser starts with its defaults.
// A database damaged inside is named in the window instead of failing every write later. A sign-in
// key that cannot be read is set aside for a new one, and the window says where the old one went.

#include "app/shell/testing/FreshMachine.h"
#include "backend/store/testing/DamagedDatabase.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The files beside `file` whose names start with its name and `suffix`.
std::vector<std::filesystem::path> filesBeside(const std::filesystem::path& file, const std::string& suffix) {
    std::vector<std::filesystem::path> found;
    const std::string prefix = file.filename().string() + suffix;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    return found;
}

TEST(BrokenFilesDesktopTest, ASettingsFileNestedWithoutEndIsSetAsideAndTheBrowserStarts) {
    KV_REQUIRE_DESKTOP();
    FreshMachine machine;
    const auto settingsFile = machine.dir / "settings.json";
    const std::string deep = "{\"app.deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::ofstream(settingsFile, std::ios::trunc) << deep;
    auto app = machine.start();
    const auto local = app->process().waitForEvent({{"event", "local-backend"}});
    ASSERT_TRUE(local && local->contains("url")) << (local ? local->dump() : "no event");
    EXPECT_TRUE(shown(*app, "AXButton", "Get Started", 60s)) << app->describeTree();
    const auto aside = filesBeside(settingsFile, ".unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fileText(aside.front()), deep);
}

TEST(BrokenFilesDesktopTest, ADamagedDatabaseIsNamedInTheWindow) {
    KV_REQUIRE_DESKTOP();
    FreshMachine machine;
    auto damaged = backend::testing::makeDamagedDatabase(machine.dataFolder());
    ASSERT_TRUE(damaged) << damaged.error();
    auto app = machine.start();
    const auto local = app->process().waitForEvent({{"event", "local-backend"}});
    ASSERT_TRUE(local && local->contains("problem")) << (local ? local->dump() : "no event");
    EXPECT_TRUE(shown(*app, "AXStaticText", "The browser\u2019s back end did not start", 60s))
        << app->describeTree();
    const std::string database = (machine.dataFolder() / "store.sqlite3").string();
    EXPECT_TRUE(eventually([&] {
        for (const auto& text : shownTextsWith(*app, database))
            if (text.find("is damaged") != std::string::npos)
                return true;
        return false;
    })) << app->describeTree();
    app->screenshot("damaged-database");
}

TEST(BrokenFilesDesktopTest, ASignInKeyThatCannotBeReadIsSetAsideAndTheWindowSaysWhere) {
    KV_REQUIRE_DESKTOP();
    FreshMachine machine;
    const auto key = machine.dataFolder() / "signing-key.pem";
    std::filesystem::create_directories(machine.dataFolder());
    std::ofstream(key) << "not a key\n";
    auto app = machine.start();
    const auto local = app->process().waitForEvent({{"event", "local-backend"}});
    ASSERT_TRUE(local && local->contains("url")) << (local ? local->dump() : "no event");
    EXPECT_TRUE(shown(*app, "AXStaticText", "The browser\u2019s back end set a broken file aside", 60s))
        << app->describeTree();
    const auto aside = filesBeside(key, ".unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fileText(aside.front()), "not a key\n");
    EXPECT_TRUE(eventually([&] { return !shownTextsWith(*app, aside.front().string()).empty(); }))
        << app->describeTree();
}

} // namespace
} // namespace kv::test
