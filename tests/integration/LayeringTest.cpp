// The include layering (platform <- llm <- agent <- app, and the folders inside a library in the
// order of scripts/layers.rules) is enforced by scripts/check-layers, which runs in every build.
// These cases run it on small trees to show that an upward include fails.

#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kv::test {
namespace {

// Runs the layer check as a child process and reduces its outcome to a number: 0 when it exits
// cleanly, 1 when it does not, -1 when it could not be started. The table test writes a small tree
// for each row and compares that number with the row's verdict, while the last test points the
// same function at the source tree the script itself comes from. Since -1 equals neither expected
// value, a failed start also fails the caller's comparison. The child's output is discarded, so a
// failing row is identified by its name alone.
int checkLayers(const std::filesystem::path& root) {
    std::string script = (sourceDir() / "scripts" / "check-layers").string();
    std::string dir = root.string();
    // GLib takes mutable, null-terminated strings, hence the two local std::string objects, which
    // must outlive the call; the final nullptr ends the list.
    gchar* argv[] = {script.data(), dir.data(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    gboolean spawned = g_spawn_sync(nullptr, argv, nullptr,
                                    GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, &error);
    if (!spawned) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    // The status is a raw wait status, not an exit code, so GLib decodes it: a non-zero exit or
    // death by a signal both become 1.
    return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

// The parent folders come first because ofstream does not create them. The temporary stream closes
// at the end of its statement, so the text is on file before the check starts.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(Layering, UpwardIncludesFailTheCheck) {
    struct Case {
        const char* name;
        const char* file;
        const char* include;
        bool violates;
    };
    const Case cases[] = {
        {"agent includes app", "agent/Kevolax/Query.cpp", "app/shell/BrowserWindow.h", true},
        {"llm includes agent", "llm/Remote.h", "agent/ActionSpace/Agent.h", true},
        {"platform includes llm", "platform/input/Keys.cpp", "llm/TokenUsage.h", true},
        {"platform includes app with angle brackets", "platform/x.h", "app/y.h", true},
        {"agent includes llm and platform", "agent/a.cpp", "llm/TokenUsage.h", false},
        {"app includes agent", "app/shell/x.cpp", "agent/ActionSpace/Agent.h", false},
        {"a name that only starts like a layer", "agent/a.cpp", "application/x.h", false},
        // Inside a library, the folders are ordered too (scripts/layers.rules).
        {"element includes Control", "agent/element/UIElement.cpp", "agent/Control/Mouse.h", true},
        {"Core includes Utilities with angle brackets", "agent/Core/Value.h", "agent/Utilities/RunTimer.h",
         true},
        {"a test follows its folder's layer", "agent/Kevolax/KevolaxTest.cpp",
         "agent/Perception/Observation.h", true},
        {"a testing helper follows its folder's layer", "agent/element/testing/Fake.h",
         "agent/Kevolax/AXWhere.h", true},
        {"a folder without a place in the order", "agent/Unplaced/Run.cpp", "agent/Core/Value.h", true},
        {"views at the same place include each other", "app/chat/ChatView.cpp", "app/shell/BrowserWindow.h",
         true},
        {"Control includes element", "agent/Control/Pointer.cpp", "agent/element/UIElement.h", false},
        {"a nested folder includes its own top folder", "agent/ActionSpace/Primitives/P.cpp",
         "agent/ActionSpace/Agent.h", false},
        {"ui includes services", "app/ui/Panel.cpp", "app/services/History.h", false},
        {"a desktop test includes the Linux wiring", "agent/Kevolax/KevolaxDesktopTest.cpp",
         "agent/Services/LinuxEnvironment.h", false},
        {"a unit test does not", "agent/Kevolax/KevolaxTest.cpp", "agent/Services/LinuxEnvironment.h", true},
    };
    for (const auto& c : cases) {
        TempDir tree;
        writeFile(tree / "platform" / "core" / "Ok.h", "#include <vector>\n");
        // The row's name picks the include form: "platform includes app with angle brackets"
        // writes #include <app/y.h>, other rows use quotes. Renaming a row can therefore change
        // what it tests.
        bool angle = std::string(c.name).find("angle") != std::string::npos;
        writeFile(tree / c.file,
                  std::string("#include ") + (angle ? "<" : "\"") + c.include + (angle ? ">" : "\"") + "\n");
        EXPECT_EQ(checkLayers(tree.path()), c.violates ? 1 : 0) << c.name;
    }
}

TEST(Layering, TheProjectTreeIsClean) {
    EXPECT_EQ(checkLayers(sourceDir()), 0);
}

} // namespace
} // namespace kv::test
