// The shared agent's pointer monitor on a real X display: the user pushing the pointer against
// the left edge of the screen stops a running program.

#include "agent/ActionSpace/Agent.h"

#include "agent/Control/Mouse.h"
#include "agent/KevoLang/tests/FakePrimitives.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/support/Desktop.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <numbers>
#include <random>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using KevoLang::test::FakePrimitives;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Moves the pointer the way a user's hand would, from outside the agent.
class UserPointer {
public:
    UserPointer() : display_(XOpenDisplay(nullptr)) {}
    bool ok() const { return display_ != nullptr; }
    int width() const { return DisplayWidth(display_.get(), DefaultScreen(display_.get())); }
    int height() const { return DisplayHeight(display_.get(), DefaultScreen(display_.get())); }
    void warpTo(int x, int y) {
        Display* d = display_.get();
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
        XSync(d, False);
    }

private:
    DisplayPtr display_;
};

// Wraps the monitor of the Linux environment's pointer to count installations and the monitors still alive.
struct CountedMonitors {
    struct Counted : PointerMonitor {
        Counted(std::unique_ptr<PointerMonitor> inner, CountedMonitors& owner)
            : inner(std::move(inner)), owner(owner) {
            ++owner.live;
        }
        ~Counted() override {
            inner.reset(); // the polling thread is joined here
            --owner.live;
        }
        std::unique_ptr<PointerMonitor> inner;
        CountedMonitors& owner;
    };
    std::atomic<int> installed{0};
    std::atomic<int> live{0};

    PointerMonitorInstaller installer() {
        return [this](std::function<void(const PointerSample&)> onMove) -> std::unique_ptr<PointerMonitor> {
            auto real =
                pointerMonitorInstaller(testing::linuxEnvironmentForTest().environment)(std::move(onMove));
            if (!real)
                return nullptr;
            ++installed;
            return std::make_unique<Counted>(std::move(real), *this);
        };
    }
};

// Waits (bounded) until the flag is raised.
bool becomesTrue(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class AgentDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedAgent().setMonitorInstaller(monitors.installer());
        // A primitive that blocks until the user takes over (bounded, so a broken monitor fails
        // the test instead of hanging it), then returns nothing.
        table->add("slow", [this](const Dictionary&) -> std::optional<Value> {
            started.set_value();
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < end) {
                if (sharedAgent().isCancelling.load()) {
                    sawCancellation = true;
                    break;
                }
                std::this_thread::sleep_for(5ms);
            }
            return std::nullopt;
        });
    }
    void TearDown() override {
        sharedAgent().setMonitorInstaller(nullptr);
        sharedAgent().isCancelling = false;
    }

    // Once the program is inside `slow`: a move one pixel inside the top-left corner changes
    // nothing; the move to the left edge raises the flag.
    void takeOverWhileSlowRuns(UserPointer& user) {
        ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(sharedAgent().monitorInstalled());
        user.warpTo(1, 1);
        std::this_thread::sleep_for(250ms); // several polls of the monitor
        EXPECT_FALSE(sharedAgent().isCancelling.load()) << "one pixel inside the corner";
        user.warpTo(0, user.height() / 2);
        // The run may end (and clear the flag) at once, so what counts is that the primitive saw it.
        EXPECT_TRUE(becomesTrue(sawCancellation, 5s)) << "the left edge";
    }

    void expectCancelled(const Agent::RunResult& result) {
        auto [kind, outcome] = result;
        ASSERT_TRUE(outcome);
        EXPECT_EQ(kind, OutcomeType::canceled);
        EXPECT_EQ(outcome->result(), OutcomeType::canceled);
        EXPECT_EQ(outcome->messages().back(), "Cancelled by user");
    }

    void expectNothingLeft() {
        EXPECT_FALSE(sharedAgent().isCancelling.load());
        EXPECT_FALSE(sharedAgent().monitorInstalled());
        EXPECT_EQ(monitors.live.load(), 0);
        EXPECT_EQ(monitors.installed.load(), 1);
    }

    CountedMonitors monitors;
    std::shared_ptr<FakePrimitives> table = std::make_shared<FakePrimitives>();
    std::promise<void> started;
    std::atomic<bool> sawCancellation{false};
};

TEST_F(AgentDesktopTest, PointerAtTheLeftEdgeStopsTheRun) {
    KV_REQUIRE_DESKTOP();
    UserPointer user;
    ASSERT_TRUE(user.ok());
    user.warpTo(user.width() / 2, user.height() / 2);

    auto run =
        std::async(std::launch::async, [this] { return sharedAgent().runCode("slow()\nclick()", table); });
    takeOverWhileSlowRuns(user);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    expectCancelled(run.get());
    EXPECT_EQ(table->callNames(), std::vector<std::string>{"slow"}); // nothing after the take-over
    expectNothingLeft();
}

// A program run from inside a running program (as an agent loop runs its generated code) finds the
// monitor installed, installs no second one and leaves it in place; the take-over stops both.
TEST_F(AgentDesktopTest, NestedRunSharesTheOuterMonitor) {
    KV_REQUIRE_DESKTOP();
    UserPointer user;
    ASSERT_TRUE(user.ok());
    user.warpTo(user.width() / 2, user.height() / 2);

    std::optional<Agent::RunResult> inner;
    bool installedAfterInner = false;
    table->add("nested", [&](const Dictionary&) -> std::optional<Value> {
        inner = sharedAgent().runCode("slow()\nclick()", table);
        installedAfterInner = sharedAgent().monitorInstalled();
        return std::nullopt;
    });
    auto run =
        std::async(std::launch::async, [this] { return sharedAgent().runCode("nested()\nclick()", table); });
    takeOverWhileSlowRuns(user);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    expectCancelled(run.get());
    ASSERT_TRUE(inner);
    expectCancelled(*inner);
    EXPECT_TRUE(installedAfterInner);
    EXPECT_EQ(table->callNames(), (std::vector<std::string>{"nested", "slow"}));
    expectNothingLeft();
}

// A clock whose n-th pause is where the user grabs the pointer (a warp from another connection), so
// the warp lands mid-move however loaded the machine is.
class UserWarpsOnPause final : public platform::Clock {
public:
    UserWarpsOnPause(int pause, platform::Point to) : pause_(pause), to_(to) {}
    TimePoint now() const override { return platform::systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return platform::systemClock().wallNow();
    }
    bool sleepFor(Duration d, const platform::CancellationToken& token) override {
        if (++pauses_ == pause_) {
            UserPointer user;
            user.warpTo(int(to_.x), int(to_.y));
            warped = true;
        }
        return platform::systemClock().sleepFor(d, token);
    }
    std::atomic<bool> warped{false};

private:
    const int pause_;
    const platform::Point to_;
    std::atomic<int> pauses_{0};
};

// An agent of its own over a copy of the Linux environment (its own cancellation and clock), with
// the real pointer monitor of that environment.
struct OwnAgent {
    explicit OwnAgent(std::shared_ptr<platform::Clock> clock = nullptr)
        : environment(std::make_shared<AgentEnvironment>(*testing::linuxEnvironmentForTest().environment)) {
        if (clock)
            environment->clock = std::move(clock);
        Agent::Options options;
        options.environment = environment;
        options.ownController = OwnController::none;
        options.monitorInstaller = pointerMonitorInstaller(environment);
        agent = std::make_unique<Agent>(std::move(options));
    }
    std::shared_ptr<AgentEnvironment> environment;
    std::unique_ptr<Agent> agent;
};

// Long moves (700 to 1,000 points) in every direction, each from a jump to its start; all inside
// the screen.
std::vector<std::pair<platform::Point, platform::Point>> longMoves(int count, int width, int height) {
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> length(700, 1000), angle(0, 2 * std::numbers::pi);
    std::uniform_real_distribution<double> x(5, width - 5), y(5, height - 5);
    std::vector<std::pair<platform::Point, platform::Point>> moves;
    while (int(moves.size()) < count) {
        const platform::Point from{std::round(x(random)), std::round(y(random))};
        const double l = length(random), a = angle(random);
        const platform::Point to{from.x + l * std::cos(a), from.y + l * std::sin(a)};
        if (to.x > 5 && to.x < width - 5 && to.y > 5 && to.y < height - 5)
            moves.emplace_back(from, to);
    }
    return moves;
}

TEST(AgentOwnMovesDesktopTest, LongAnimatedMovesNeverCancelTheRun) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
    UserPointer user;
    ASSERT_TRUE(user.ok());
    OwnAgent own;
    const auto moves = longMoves(60, user.width(), user.height());
    std::vector<std::string> interrupted;
    auto table = std::make_shared<FakePrimitives>();
    table->add("moveAround", [&](const Dictionary&) -> std::optional<Value> {
        for (const auto& [from, to] : moves) {
            (void)own.environment->input->moveTo(from);
            const OutcomeType moved = slowlyMoveMouseTo(*own.environment, to);
            if (moved != OutcomeType::success || own.agent->isCancelling.load())
                interrupted.push_back(platform::toString(from) + " -> " + platform::toString(to) + ": " +
                                      std::string(toString(moved)));
        }
        // The agent's own jump onto the left edge (where the user's hand stops a run) is no takeover.
        (void)own.environment->input->moveTo({0, user.height() / 2.0});
        std::this_thread::sleep_for(250ms); // several polls of the monitor
        if (own.agent->isCancelling.load())
            interrupted.push_back("the jump to the left edge");
        return std::nullopt;
    });
    auto [kind, outcome] = own.agent->runCode("moveAround()\nclick()", table);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(interrupted.empty()) << interrupted.size() << " of " << moves.size()
                                     << " moves stopped, e.g. "
                                     << (interrupted.empty() ? "" : interrupted.front());
    EXPECT_EQ(table->callNames(), (std::vector<std::string>{"moveAround", "click"}));
}

TEST(AgentOwnMovesDesktopTest, TheUsersWarpDuringAMoveStillCancelsTheRun) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
    UserPointer user;
    ASSERT_TRUE(user.ok());
    // The warp lands well off the line of the move, away from every edge.
    auto clock = std::make_shared<UserWarpsOnPause>(20, platform::Point{640, 700});
    OwnAgent own(clock);
    auto table = std::make_shared<FakePrimitives>();
    OutcomeType moved = OutcomeType::success;
    table->add("moveAcross", [&](const Dictionary&) -> std::optional<Value> {
        (void)own.environment->input->moveTo({150, 300});
        moved = slowlyMoveMouseTo(*own.environment, {1100, 300});
        return std::nullopt;
    });
    auto [kind, outcome] = own.agent->runCode("moveAcross()\nclick()", table);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(clock->warped.load());
    EXPECT_EQ(moved, OutcomeType::canceled);
    EXPECT_EQ(kind, OutcomeType::canceled);
    EXPECT_EQ(outcome->messages().back(), "Cancelled by user");
    EXPECT_EQ(table->callNames(), std::vector<std::string>{"moveAcross"});
}

} // namespace
} // namespace kv::agent
