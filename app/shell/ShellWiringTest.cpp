// The program's object graph as its composition root makes it, through the same makers Application
// calls, with only the world outside replaced: a settings file in a private folder, an in-memory
// secret store and keychain, and tabs over fake web views. Every hook the makers hand on must be
// filled, but for the few members left empty on purpose (listed below with the reason): a hook left
// empty is a feature that works in the tests, which fill it with a fake, and nowhere else.

#include "app/account/AuthenticationManager.h"
#include "app/agents/runners/TabRunKit.h"
#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "app/services/LanguageServer.h"
#include "app/services/auth/testing/FakeKeychainItems.h"
#include "app/services/server/KevoltaServer.h"
#include "app/shell/AppEnvironment.h"
#include "app/shell/ShellAgentSessions.h"
#include "app/shell/ShellBackendContext.h"
#include "app/shell/ShellConversation.h"
#include "app/shell/ShellTabFace.h"
#include "platform/core/MainActor.h"
#include "tests/support/EmptyHooks.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kv::test {

using namespace kv::app;

template <> struct MemberNames<BackendContext> {
    static constexpr std::string_view names[] = {"configuration", "signedInUser", "isInternalUser",
                                                 "modelKey",      "userDefault",  "admin",
                                                 "appVersion",    "notifications"};
};
template <> struct MemberNames<AdminModelReaders> {
    static constexpr std::string_view names[] = {"system1Option", "plannerModel"};
};
template <> struct MemberNames<ConversationServices> {
    static constexpr std::string_view names[] = {"scheduler",       "clock",         "replies",
                                                 "server",          "languageChat",  "askTimeout",
                                                 "scriptVariables", "compressImage", "convertToJPEG"};
};
template <> struct MemberNames<BrowserSessionsParts> {
    static constexpr std::string_view names[] = {"openDesktop",
                                                 "server",
                                                 "conversationOf",
                                                 "agentSettings",
                                                 "isInternalUser",
                                                 "userDefaultBool",
                                                 "userDefaultInt",
                                                 "reloadSavedActions",
                                                 "logNetworkStatus",
                                                 "answerQueryWithContext",
                                                 "system2Makers",
                                                 "makePlanner",
                                                 "scheduler",
                                                 "sessionEnded",
                                                 "clock"};
};
template <> struct MemberNames<BrowserPlannerParts> {
    static constexpr std::string_view names[] = {"server",         "languageServer", "scheduler",
                                                 "conversationOf", "isInternalUser", "userDefaultBool",
                                                 "userDefaultInt"};
};
template <> struct MemberNames<ReplayServices> {
    static constexpr std::string_view names[] = {
        "signedInUserId",     "fetchSystem2Code",       "fetchSubtaskCodes", "postBookmarkReplay",
        "postReplayFeedback", "answerQueryWithContext", "postToMainThread",  "makeSyntaxCheck"};
};
template <> struct MemberNames<VisionAgentServices> {
    static constexpr std::string_view names[] = {
        "openDesktop",   "server",         "languageServer",         "agentSettings",
        "geminiKey",     "measureNetwork", "allowForegroundControl", "userSystemPrompt",
        "conversationOf"};
};
template <> struct MemberNames<NativeServices> {
    static constexpr std::string_view names[] = {"controller",    "scroll",      "tab",
                                                 "actionManager", "clock",       "token",
                                                 "modelKey",      "openTimeout", "askTimeout"};
};

} // namespace kv::test

namespace kv::app {
namespace {

// The members the program leaves empty on purpose, each with its reason. Nothing else may be empty.
const std::set<std::string> emptyOnPurpose = {
    // The conversation's clock: none is the system clock (ConversationServices::clockRef).
    "ConversationServices.clock",
    // The shared desktop agent keeps the variables of its current action to itself: a tab's
    // conversation starts without debug variables.
    "ConversationServices.scriptVariables",
    // The sessions' clock: none is the system clock.
    "BrowserSessionsParts.clock",
    // A replay queues its main-thread work with MainActor::post and makes its syntax check per
    // replay when these are absent.
    "ReplayServices.postToMainThread",
    "ReplayServices.makeSyntaxCheck",
};

template <class T> void expectFilled(std::string_view type, const T& value, std::set<std::string>& met) {
    for (const std::string& member : test::emptyHooks(value)) {
        const std::string name = std::string(type) + "." + member;
        met.insert(name);
        EXPECT_TRUE(emptyOnPurpose.contains(name)) << name << " is left empty by the program";
    }
}

// The person's settings file and secret store, one per test process like the back-end client that
// reads them (KevoltaServer::shared); never destroyed, as the client is not.
struct Machine {
    test::TempDir dir;
    platform::Settings settings{dir / "settings.json"};
    platform::MemorySecretStore secrets;
    const AuthenticationManager* signIn = nullptr;

    static Machine& shared() {
        static Machine* machine = [] {
            platform::MainActor::adoptCurrentThread();
            auto* made = new Machine;
            const SignInReader signIn = [made] { return made->signIn; };
            KevoltaServer::shared(shellBackendContext({.configuration = {},
                                                       .settings = &made->settings,
                                                       .secrets = &made->secrets,
                                                       .signIn = signIn,
                                                       .notifications = &NotificationCenter::shared()}));
            return made;
        }();
        return *machine;
    }
};

// The program's services over the machine, a fake keychain and tabs over fake web views.
struct Program {
    Program() : machine(Machine::shared()) {
        language = std::make_unique<LanguageServer>(KevoltaServer::shared(),
                                                    signedInUserId([this] { return machine.signIn; }));
        AppEnvironment::Parts parts;
        parts.authenticationManager = [this] {
            return std::make_unique<AuthenticationManager>(
                AuthenticationManager::Services{.server = KevoltaServer::shared(), .keychain = keychain});
        };
        parts.agentSettings = [this] { return std::make_unique<AgentSettings>(machine.settings); };
        parts.bookmarkManager = [] {
            return std::make_unique<BookmarkManager>(BookmarkServices::of(KevoltaServer::shared()));
        };
        environment = std::make_unique<AppEnvironment>(std::move(parts));
        machine.signIn = environment->authenticationManager.get();
        browserEnvironment = world.environment();
        browserEnvironment->makeConversation = ShellConversation::factory(
            ShellConversation::services(nullptr, KevoltaServer::shared(), *language));
        browser = Browser::create(browserEnvironment);
    }
    ~Program() { machine.signIn = nullptr; }

    Machine& machine;
    testing::FakeKeychainItems items;
    KeychainService keychain{"com.kevolta.KevoltaBrowser", items};
    std::unique_ptr<LanguageServer> language;
    std::unique_ptr<AppEnvironment> environment;
    FakeBrowserWorld world;
    std::shared_ptr<BrowserEnvironment> browserEnvironment;
    std::shared_ptr<Browser> browser;
};

TEST(ShellWiring, TheProgramFillsEveryHookButThoseLeftEmptyOnPurpose) {
    Program program;
    auto& environment = *program.environment;
    auto& language = *program.language;
    std::set<std::string> met;

    expectFilled("BackendContext", KevoltaServer::shared().context(), met);
    // The reply channel is the session bus's (outside world): a channel without a connection here.
    const auto replies = std::make_shared<NotificationChannel>(platform::GObjectPtr<GDBusConnection>());
    const auto conversation = ShellConversation::services(replies, KevoltaServer::shared(), language);
    EXPECT_EQ(conversation.replies, replies);
    expectFilled("ConversationServices", conversation.completed(), met);
    expectFilled("BrowserSessionsParts", shellSessionsParts(environment, language, {}, [](auto&, auto&) {}),
                 met);
    expectFilled("BrowserPlannerParts", shellPlannerParts(environment, language), met);
    expectFilled("ReplayServices", shellReplayServices(environment, language), met);
    expectFilled("VisionAgentServices",
                 shellVisionServices(environment, program.machine.settings, language, [] { return false; }),
                 met);

    // What every script run of a tab acts through, in a tab of the program's browser.
    const auto tab = program.browser->createTab({});
    const auto kit = makeTabRunKit({.tab = tab, .conversation = ShellConversation::conversationOf(*tab)});
    expectFilled("NativeServices", kit.natives, met);

    // A member on the list that the program fills after all comes off the list.
    for (const auto& name : emptyOnPurpose)
        EXPECT_TRUE(met.contains(name)) << name << " is filled now: take it off the list";
}

// The agents read the page through the conversation's tab: each tab links its conversation to its
// face, and a sub-tab's face names its parent's, whose chat shows what the sub-tab's agent says.
TEST(ShellWiring, EveryTabsConversationReadsItsTabAndASubTabItsParent) {
    Program program;
    const auto parent = program.browser->createTab({});
    const auto child = program.browser->createTab({.parent = parent, .select = SelectTab::no});
    for (const auto& tab : {parent, child}) {
        const auto manager = ShellConversation::conversationOf(*tab);
        ASSERT_TRUE(manager);
        const auto face = manager->browserTab();
        ASSERT_TRUE(face);
        EXPECT_EQ(face, ShellConversation::faceOf(*tab));
        EXPECT_EQ(face->actionManager(), manager);
    }
    const auto childFace = ShellConversation::faceOf(*child);
    EXPECT_EQ(childFace->parent(), ShellConversation::faceOf(*parent));
    EXPECT_FALSE(ShellConversation::faceOf(*parent)->parent());
    EXPECT_FALSE(childFace->sdkCommunicator());

    // What the sub-tab's agent says reaches the parent tab's chat as well.
    auto said = DebugOutputItem::fresh();
    said.owner = DebugOutputItemOwner::agent;
    said.message = "Found the Go button";
    ShellConversation::conversationOf(*child)->addMonologueMessage(
        {.item = said, .owner = DebugOutputItemOwner::agent});
    const auto inParent = ShellConversation::conversationOf(*parent)->debugOutputManager().items();
    EXPECT_TRUE(std::ranges::any_of(inParent,
                                    [](const auto& item) { return item.message == "Found the Go button"; }));
}

// The user's own provider key reaches the back-end client's reader, from the secret store or from the
// settings file that kept it while the secret store refused it.
TEST(ShellWiring, TheBackEndClientReadsTheUsersProviderKeys) {
    Program program;
    ASSERT_TRUE(program.machine.secrets.store("anthropicKey", "sk-ant-user"));
    program.machine.settings.set("geminiKey", "g-user");
    const auto& read = KevoltaServer::shared().context().modelKey;
    EXPECT_EQ(read("anthropic"), "sk-ant-user");
    EXPECT_EQ(read("google"), "g-user");
    EXPECT_EQ(read("openai"), std::nullopt);
}

} // namespace
} // namespace kv::app
