/*
 * Drives the monitor with a fake path source, scripted measurements and a fake clock, then repeats
 * the main path against a local stub server. The test thread plays the main thread, so nothing a
 * worker or path thread posts takes effect until the test drains the main context. Most checks
 * rest on that order: trigger something, wait for the workers, drain, then read the published
 * values.
 */
#include "app/services/NetworkMonitor.h"

#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "app/services/testing/DrainMainContext.h"
#include "llm/Configuration.h"
#include "platform/core/MainActor.h"
#include "platform/core/fake/FakeClock.h"
#include "tests/support/StubServer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using Type = NetworkMonitor::ConnectionType;
using Status = NetworkPath::Status;

using testing::drainMainContext;

// Delivers paths the test gives, from a thread of its own as the real source does.
class FakePathSource final : public NetworkPathSource {
public:
    // Keeps the handler and sends nothing by itself, so the connection type stays at its initial
    // value until deliver is called. A monitor must have been constructed before that, or handler_
    // is empty.
    void start(UpdateHandler onUpdate) override { handler_ = std::move(onUpdate); }
    void stop() override { stopped = true; }
    void deliver(const NetworkPath& path) {
        // Joining at once makes deliver synchronous: on return the handler has run and its write
        // is queued for the main thread. It also keeps the captured references valid for the
        // thread's whole life.
        std::thread([&] { handler_(path); }).join();
    }
    bool stopped = false;

private:
    UpdateHandler handler_;
};

// Measurements that answer from scripts, one entry per call; the probe advances the clock by its delay.
struct ScriptedMeasurements {
    struct Probe {
        std::optional<std::size_t> bytes;
        std::chrono::milliseconds takes;
    };
    std::deque<std::optional<double>> health;
    std::deque<Probe> probes;
    // The monitor under test is given this same clock, so the time it measures around a probe is
    // exactly what the script advanced, with no real waiting.
    platform::FakeClock clock;
    // The health check and the probe may be called from different workers at the same time, and
    // both change the scripts.
    std::mutex mutex;

    NetworkMonitor::Measurements measurements() {
        return {[this]() -> std::optional<double> {
                    std::lock_guard lock(mutex);
                    // A used-up script answers like a failed check, so a test that scripts too few
                    // entries sees failures and not a hang.
                    auto next = health.empty() ? std::nullopt : health.front();
                    if (!health.empty())
                        health.pop_front();
                    return next;
                },
                [this]() -> std::optional<std::size_t> {
                    std::lock_guard lock(mutex);
                    if (probes.empty())
                        return std::nullopt;
                    Probe probe = probes.front();
                    probes.pop_front();
                    // The advance falls between the monitor's two clock readings. With 500 ms
                    // here, elapsed comes out as 0.5 s.
                    clock.advance(probe.takes);
                    return probe.bytes;
                }};
    }
};

struct MonitorFixture {
    // MainActor has to know its main thread before a monitor posts to it, so tests create the
    // fixture ahead of the monitor.
    MonitorFixture() { platform::MainActor::adoptCurrentThread(); }
    // Runs what is still queued, so that no task leaks into the next case. The monitor is declared
    // after the fixture and is already destroyed by then, which turns its leftover writes into
    // no-ops.
    ~MonitorFixture() { drainMainContext(); }
    // Waiting must come first: the workers post their results only as they finish, and a drain
    // before that could miss them.
    void settle(NetworkMonitor& monitor) {
        monitor.waitForMeasurements();
        drainMainContext();
    }
    FakePathSource paths;
    ScriptedMeasurements scripted;
};

TEST(NetworkMonitor, ConnectionTypeRawValuesAreExactlyTheFourTexts) {
    struct Case {
        const char* text;
        std::optional<Type> expected;
    };
    // Matching is exact in case and spacing, so "wifi" and "Connected " with a trailing blank give
    // no value. Valid texts are also converted back, which checks both directions of the table.
    const Case cases[] = {{"WiFi", Type::wifi},         {"Cellular", Type::cellular},
                          {"Connected", Type::unknown}, {"Disconnected", Type::none},
                          {"wifi", std::nullopt},       {"", std::nullopt},
                          {"Connected ", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(fromRawValue<Type>(c.text), c.expected) << c.text;
        if (c.expected) {
            EXPECT_EQ(rawValue(*c.expected), c.text);
        }
    }
}

TEST(NetworkMonitor, PathUpdatesSetTheConnectionTypeOnTheMainThread) {
    struct Case {
        const char* name;
        NetworkPath path;
        Type expected;
    };
    // The unsatisfied row has usesWifi set on purpose: the status is looked at before the
    // interface flags, so it still gives none.
    const Case cases[] = {
        {"satisfied over Ethernet", {Status::satisfied, false, false}, Type::unknown},
        {"Wi-Fi and cellular: Wi-Fi first", {Status::satisfied, true, true}, Type::wifi},
        {"cellular only", {Status::satisfied, false, true}, Type::cellular},
        {"Wi-Fi interface but unsatisfied", {Status::unsatisfied, true, false}, Type::none},
        {"needs a connection first", {Status::requiresConnection, false, false}, Type::none},
    };
    for (const auto& c : cases) {
        MonitorFixture f;
        // Empty measurement functions make the constructor's round do nothing, which leaves path
        // updates as the only source of queued writes.
        NetworkMonitor monitor(f.paths, {}, f.scripted.clock);
        EXPECT_EQ(monitor.connectionType.get(), Type::none) << c.name << ": before the first update";
        std::vector<Type> heard;
        monitor.connectionType.changed().connect([&](const Type& t) {
            EXPECT_TRUE(platform::MainActor::isMainThread());
            heard.push_back(t);
        });
        f.paths.deliver(c.path);
        // This can't race: the write is already queued when deliver returns, but only the drain
        // below runs it.
        EXPECT_TRUE(heard.empty()) << c.name << ": written only on the main thread";
        drainMainContext();
        EXPECT_EQ(monitor.connectionType.get(), c.expected) << c.name;
        // The same path again is announced again.
        f.paths.deliver(c.path);
        drainMainContext();
        // Two entries are expected even where the value never changes, as in the rows that end in
        // none, because the field is set up with Announce::always.
        EXPECT_EQ(heard, (std::vector<Type>{c.expected, c.expected})) << c.name;
    }
}

TEST(NetworkMonitor, MeasurementsSetLatencyAndSpeedAndFailuresKeepTheOldValues) {
    struct Case {
        const char* name;
        std::deque<std::optional<double>> health;       // one per measurement
        std::deque<ScriptedMeasurements::Probe> probes; // one per measurement
        int measurements;
        double latency;
        double speed;
        std::vector<std::string> infoLines;
        std::vector<std::string> errorLines;
    };
    // Latency is seconds times 1,000, so 0.1234 gives 123.4; speed is bytes per second divided by
    // 1,000,000, so 2,000,000 bytes in 1 s give 2.0. The two-round rows show that a failure leaves
    // both numbers alone while a success replaces them.
    const Case cases[] = {
        {"0.1234 s health check, 4,000 bytes in 0.5 s",
         {0.1234},
         {{4000, 500ms}},
         1,
         123.4,
         0.008,
         {"Server health check latency: 123.40ms"},
         {}},
        {"nothing ever succeeds: both stay 0",
         {std::nullopt},
         {{std::nullopt, 100ms}},
         1,
         0,
         0,
         {},
         {"Server health check failed"}},
        {"a probe without data counts as failed",
         {std::nullopt},
         {{0, 100ms}},
         1,
         0,
         0,
         {},
         {"Server health check failed"}},
        {"a later failure keeps the earlier values",
         {0.05, std::nullopt},
         {{2'000'000, 1000ms}, {std::nullopt, 10ms}},
         2,
         50,
         2.0,
         {"Server health check latency: 50.00ms"},
         {"Server health check failed"}},
        {"a later success overwrites",
         {0.2, 0.0305},
         {{1000, 1000ms}, {3000, 1000ms}},
         2,
         30.5,
         0.003,
         {"Server health check latency: 200.00ms", "Server health check latency: 30.50ms"},
         {}},
    };
    for (const auto& c : cases) {
        MonitorFixture f;
        f.scripted.health = c.health;
        f.scripted.probes = c.probes;
        // The capture has to exist before the monitor, whose constructor already starts a check
        // that may log from a worker.
        ScopedLoggerCapture capture;
        NetworkMonitor monitor(f.paths, f.scripted.measurements(), f.scripted.clock);
        f.settle(monitor); // the measurement of the construction
        // Counting starts at 1 because construction was the first round. Settling after each round
        // keeps rounds from overlapping, as otherwise the last finisher, not the last script
        // entry, would decide the value.
        for (int i = 1; i < c.measurements; ++i) {
            monitor.measureNetworkSpeed();
            f.settle(monitor);
        }
        EXPECT_DOUBLE_EQ(monitor.latency.get(), c.latency) << c.name;
        // back() yields an optional, and the condition asks only whether it holds a value. The
        // script was copied into the fixture, so c.health is still complete here.
        EXPECT_EQ(monitor.health.get(),
                  c.health.back() ? NetworkMonitor::Health::answered : NetworkMonitor::Health::failed)
            << c.name << ": the last check decides";
        EXPECT_DOUBLE_EQ(monitor.speedMbps.get(), c.speed) << c.name;
        EXPECT_EQ(capture.texts(LogLevel::info), c.infoLines) << c.name;
        EXPECT_EQ(capture.texts(LogLevel::error), c.errorLines) << c.name;
    }
}

TEST(NetworkMonitor, CheckServerHealthAloneLeavesTheSpeedAlone) {
    MonitorFixture f;
    f.scripted.health = {0.01, 0.02};
    // The second probe is bait: had checkServerHealth started a download, 1 byte in 1 s would have
    // turned the speed into 0.000001.
    f.scripted.probes = {{5000, 1000ms}, {1, 1000ms}};
    NetworkMonitor monitor(f.paths, f.scripted.measurements(), f.scripted.clock);
    f.settle(monitor);
    monitor.checkServerHealth();
    f.settle(monitor);
    EXPECT_DOUBLE_EQ(monitor.latency.get(), 20);
    // Still the first probe's 5,000 bytes in 1 s, whereas the latency above has moved on from 10
    // to 20.
    EXPECT_DOUBLE_EQ(monitor.speedMbps.get(), 0.005);
}

TEST(NetworkMonitor, ResultsArrivingAfterTheMonitorWentAreDropped) {
    MonitorFixture f;
    // No probe is scripted, so that job ends without posting; the health result and the path
    // update are the two writes left in the queue.
    f.scripted.health = {0.5};
    {
        NetworkMonitor monitor(f.paths, f.scripted.measurements(), f.scripted.clock);
        // Waiting without draining makes sure the health result is queued but not yet applied when
        // the monitor goes out of scope.
        monitor.waitForMeasurements();
        f.paths.deliver({Status::satisfied, true, false});
    }
    EXPECT_TRUE(f.paths.stopped);
    // No value is left to compare. The test passes if the tasks run without touching the destroyed
    // monitor, which depends on the pointer its destructor cleared.
    drainMainContext(); // the queued writes find no monitor
}

TEST(NetworkMonitor, ProbeDownloadsTheConfiguredImage) {
    test::StubServer stub;
    const std::string png(4000, 'p');
    // The second route ends the connection after 10 of the 4,000 bytes. A partial body must count
    // as a failed probe and not as a 10-byte result, which would give a false speed.
    stub.setScenario({{"routes",
                       {{{"method", "GET"}, {"path", "/logo.png"}, {"replies", {{{"body", png}}}}},
                        {{"method", "GET"},
                         {"path", "/dropped.png"},
                         {"replies", {{{"body", png}, {"drop_after_bytes", 10}}}}}}}});
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        bool probes;
        std::optional<std::size_t> bytes;
    };
    // The last two rows expect no function at all, since the setting is missing or has a scheme
    // other than http and https; nothing is requested for them.
    const Case cases[] = {
        {"configured", {{"app.network.probeImageURL", stub.url("/logo.png")}}, true, 4000},
        {"dropped mid-body", {{"app.network.probeImageURL", stub.url("/dropped.png")}}, true, std::nullopt},
        {"none configured", {}, false, std::nullopt},
        {"not http", {{"app.network.probeImageURL", "file:///etc/passwd"}}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const llm::Configuration configuration(llm::fixedConfigurationSources(c.settings, {}));
        auto download = probeImageDownload(configuration);
        // Compares whether the returned function is callable. ASSERT ends the test on a mismatch,
        // before a wrongly present function could be called.
        ASSERT_EQ(static_cast<bool>(download), c.probes) << c.name;
        if (download) {
            EXPECT_EQ(download(), c.bytes) << c.name;
        }
    }
}

TEST(NetworkMonitor, MeasuresTheBackEndsHealthAndTheProbeOnTheStub) {
    struct Case {
        const char* name;
        int healthStatus;
        bool latencySet;
        bool speedSet;
    };
    // The 503 row shows that the jobs are independent: the health check fails and latency stays 0,
    // yet the probe still sets a speed.
    const Case cases[] = {
        {"healthy back end, probe configured", 200, true, true},
        {"back end answering 503", 503, false, true},
    };
    for (const auto& c : cases) {
        test::StubServer stub;
        stub.setScenario(
            {{"routes",
              {{{"method", "GET"}, {"path", "/v1/health"}, {"replies", {{{"status", c.healthStatus}}}}},
               {{"method", "GET"},
                {"path", "/logo.png"},
                {"replies", {{{"body", std::string(4000, 'p')}, {"delay_ms", 20}}}}}}}});
        // The probe's reply is delayed by 20 ms so that a measurable time passes. Since real time
        // varies, the checks below ask only whether a value is above 0.
        BackendContext context;
        context.configuration = llm::Configuration(
            llm::fixedConfigurationSources({{"app.server.productionURL", stub.baseUrl()},
                                            {"app.server.allowLoopbackHealthChecks", "true"},
                                            {"app.network.probeImageURL", stub.url("/logo.png")}},
                                           {{"app.server.productionToken", "PRODtoken0123456789"}}));
        // Declared before the monitor so that it is destroyed after it: backendMeasurements keeps
        // a reference to the server, and a worker may be using it until the monitor's destructor
        // has joined.
        KevoltaServer server(std::move(context));
        MonitorFixture f;
        ScopedLoggerCapture capture;
        // No clock is passed, so this test runs on the system clock, unlike the scripted ones.
        NetworkMonitor monitor(f.paths, backendMeasurements(server));
        f.settle(monitor);
        EXPECT_EQ(monitor.latency.get() > 0, c.latencySet) << c.name;
        EXPECT_EQ(monitor.speedMbps.get() > 0, c.speedSet) << c.name;
        // The error line must appear exactly when the latency was not set, which ties the log to
        // the published value.
        EXPECT_EQ(capture.contains("Server health check failed"), !c.latencySet) << c.name;
    }
}

} // namespace
} // namespace kv::app
