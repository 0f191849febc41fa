// 1,000 Post round trips to the command channel (caller check, handler, one queued task) on a
// private bus, beside an Echo(a{sv}) of plain GLib on the same connection and the gdbus client
// program calling that echo. Each case reports its median and 99th percentile in milliseconds.

#include "app/conversation/SDKCommunicator.h"
#include "app/services/AgentSettings.h"
#include "app/shell/ExternalCommandService.h"
#include "app/shell/testing/FakeChannelBrowser.h"
#include "platform/core/GVariantPtr.h"

#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

// The echo takes and returns the same kind of dictionary that Post is sent. It is registered as
// interfaces[0], so it must stay the first interface in this text.
const char* echoXml = R"(<node><interface name="org.example.Echo">
  <method name="Echo"><arg type="a{sv}" direction="in"/><arg type="a{sv}" direction="out"/></method>
</interface></node>)";

// Opens a new connection at each call, so client and server talk through the bus daemon. The
// message-bus flag makes GLib say Hello to the bus, which is what gives the connection a unique
// name. Errors are not collected: a failure gives a null pointer.
platform::GObjectPtr<GDBusConnection> connect(const std::string& address) {
    const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return platform::adoptGObject(
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr));
}

// The browser's side on a thread of its own with its own main context: the channel over a fake
// browser, and the echo object.
struct Server {
    GTestDBus* bus = nullptr;
    std::string address;
    // Written by the server thread before it sets ready and read by others after the constructor
    // has seen ready, which is what orders the two without a lock.
    std::string name;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    Server() {
        bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus);
        address = g_test_dbus_get_bus_address(bus);
        // The benchmark thread blocks inside its synchronous calls, so the answers must come from
        // another thread running its own context.
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        std::atomic<bool> ready{false};
        thread = std::thread([this, &ready] { serve(ready); });
        // The flag is a local of this constructor, which waits here until it is set; serve must
        // not touch it after that.
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        // The thread uses the loop, the context and the bus until serve returns, so it is joined
        // before they are released.
        g_main_loop_quit(loop);
        thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        g_test_dbus_down(bus);
        g_object_unref(bus);
    }

    void serve(std::atomic<bool>& ready) {
        // GDBus delivers an object's method calls to the context that was the thread's default
        // when the object was registered. Without this push they would go to the global default
        // context, which nobody runs here.
        g_main_context_push_thread_default(context);
        auto connection = connect(address);
        name = g_dbus_connection_get_unique_name(connection.get());
        // The process id keeps runs at the same time from sharing a folder.
        auto dir = std::filesystem::temp_directory_path() / ("kv-bench-channel-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        {
            // The inner block destroys the settings store and its users before the folder is
            // removed below. Within it, each object is declared after those it refers to, so it is
            // destroyed before them.
            platform::Settings store(dir / "settings.json",
                                     platform::Settings::Options{std::chrono::hours(1)});
            app::NotificationCenter notifications;
            app::AgentSettings settings(store, notifications);
            app::testing::Journal journal;
            auto browser = std::make_shared<app::testing::FakeChannelBrowser>(journal);
            auto replies =
                std::make_shared<app::NotificationChannel>(platform::retainGObject(connection.get()));
            auto users = std::make_shared<app::BusPeerUsers>(platform::retainGObject(connection.get()));
            auto handler = std::make_shared<app::ExternalCommandHandler>(
                app::ExternalCommandServices{
                    .post =
                        [this](std::function<void()> task) {
                            // GLib passes on just a plain pointer, so the task moves to the heap;
                            // the destroy callback deletes it once GLib is done with it.
                            auto* held = new std::function<void()>(std::move(task));
                            // On the thread that already runs this context GLib carries out the
                            // task at once, before the call returns; from another thread the task
                            // waits for the loop.
                            g_main_context_invoke_full(
                                context, G_PRIORITY_DEFAULT,
                                +[](gpointer data) {
                                    (*static_cast<std::function<void()>*>(data))();
                                    // Ends the source after one run; with G_SOURCE_CONTINUE the
                                    // task would be repeated.
                                    return G_SOURCE_REMOVE;
                                },
                                held,
                                +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
                        },
                    .currentBrowser = [browser] { return browser; },
                    .settings = &settings,
                    .makeCommunicator =
                        [replies](const std::string& id, const std::string& peer) {
                            // Each communicator gets a route to the peer that sent the command,
                            // over the shared notification channel.
                            return std::make_shared<app::SDKCommunicator>(id, app::ReplyRoute{replies, peer});
                        },
                    .callerUid = users->callerUid(),
                    .ownUid = ::getuid(),
                },
                std::string(64, 'k'));
            // Held in a local variable so that the channel stays in place for as long as the loop
            // below runs.
            auto service = app::ExternalCommandService::registerOn(platform::retainGObject(connection.get()),
                                                                   handler, users);
            GDBusNodeInfo* echo = g_dbus_node_info_new_for_xml(echoXml, nullptr);
            static const GDBusInterfaceVTable echoTable{
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
                    // Arguments arrive as a tuple and a reply must be a tuple too, so the input
                    // goes back as it came, with no unpacking.
                    g_dbus_method_invocation_return_value(invocation, g_variant_ref(parameters));
                },
                nullptr,
                nullptr,
                {}};
            // The echo sits on the same connection and loop as the channel, so the difference
            // between the two cases is the channel's own work, not the transport.
            const guint echoId =
                g_dbus_connection_register_object(connection.get(), "/org/example/Echo", echo->interfaces[0],
                                                  &echoTable, nullptr, nullptr, nullptr);
            // Set after both objects are registered and the name is known, so the first client
            // call finds them in place.
            ready = true;
            g_main_loop_run(loop);
            g_dbus_connection_unregister_object(connection.get(), echoId);
            g_dbus_node_info_unref(echo);
        }
        std::filesystem::remove_all(dir);
        // The push and the pop must happen on the same thread.
        g_main_context_pop_thread_default(context);
    }
};

// Started by the first benchmark that runs, shared by the others and stopped at process exit.
// Callers fetch it before their loop, so the start is not timed.
Server& server() {
    static Server instance;
    return instance;
}

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    // With 1000 samples the sorted entries 500 and 990 are reported; with 100 samples they are 50
    // and 99, so the 99th percentile is then the slowest call. No samples, no counters.
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Built anew for each call, because the result is a floating reference that the enclosing
// g_variant_new takes over. Post and the echo get the same dictionary, which keeps their message
// sizes alike.
GVariant* request() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "command", g_variant_new_string("close_tab"));
    g_variant_builder_add(&builder, "{sv}", "tab_id", g_variant_new_string("T"));
    g_variant_builder_add(&builder, "{sv}", "request_id", g_variant_new_string("R"));
    g_variant_builder_add(&builder, "{sv}", "max_steps", g_variant_new_int32(30));
    return g_variant_builder_end(&builder);
}

void roundTrips(benchmark::State& state, const char* path, const char* interface, const char* method) {
    Server& s = server();
    // Connecting happens once, before the loop, so the samples hold no connection set-up.
    auto client = connect(s.address);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Blocks until the reply arrives or 10 s pass; building the request is inside the measured
        // time. A null reply means an error or a timeout, and the content of a reply is not
        // examined.
        auto reply = platform::adoptGVariant(g_dbus_connection_call_sync(
            client.get(), s.name.c_str(), path, interface, method, g_variant_new("(@a{sv})", request()),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!reply)
            state.SkipWithError("the call failed");
    }
    report(state, ms);
}

void BM_ChannelPost(benchmark::State& state) {
    roundTrips(state, "/com/kevolta/KevoltaBrowser/Channel", "com.kevolta.KevoltaBrowser.Channel", "Post");
}
BENCHMARK(BM_ChannelPost)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GLibEcho(benchmark::State& state) {
    roundTrips(state, "/org/example/Echo", "org.example.Echo", "Echo");
}
BENCHMARK(BM_GLibEcho)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The gdbus program calling the echo: process start included, as a shell client pays it.
void BM_GdbusCallEcho(benchmark::State& state) {
    Server& s = server();
    // The address is set for this one command. The double quotes around the dictionary keep the
    // shell from reading its < and > as redirections.
    const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + s.address + "' gdbus call --session --dest " +
                                s.name +
                                " --object-path /org/example/Echo --method org.example.Echo.Echo"
                                " \"{'command': <'close_tab'>}\" > /dev/null";
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Runs the command through a shell and waits for it to end, so each sample includes
        // starting the shell as well as gdbus. An exit status other than 0 marks the case as
        // failed.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("gdbus failed");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    report(state, ms);
}
// Each round starts new processes, hence 100 iterations against 1000 for the in-process calls.
BENCHMARK(BM_GdbusCallEcho)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
