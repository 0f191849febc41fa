/*
 * Checks the text edit and the engine detection separately. The edit runs from a table of Exec
 * lines; the detection runs on small installation trees built in a temporary folder. Short text
 * files are enough for those, because detection looks at file names, links and script text and
 * never starts a program.
 */
#include "platform/workspace/linux/RendererAccessibility.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using kv::test::TempDir;

TEST(RendererAccessibilityTest, SwitchJoinsTheCommandLineBeforeArgumentsOnly) {
    struct Case {
        const char* name;
        const char* exec;
        const char* expected;
    };
    // The switch goes to the end unless a free-standing "--" is present; behind that it would be
    // read as an argument. A line that already has the switch comes back unchanged, so adding it
    // twice does no harm.
    const Case cases[] = {
        {"bare program", "chromium", "chromium --force-renderer-accessibility"},
        {"after the address field", "/usr/bin/chromium %U",
         "/usr/bin/chromium %U --force-renderer-accessibility"},
        {"after other switches", "code --unity-launch %F",
         "code --unity-launch %F --force-renderer-accessibility"},
        {"before the end of options", "app --no-sandbox -- %U",
         "app --no-sandbox --force-renderer-accessibility -- %U"},
        {"a double dash inside a switch is no end", "app --x--y %U",
         "app --x--y %U --force-renderer-accessibility"},
        {"already there", "chromium --force-renderer-accessibility %U",
         "chromium --force-renderer-accessibility %U"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withRendererAccessibility(c.exec), c.expected);
    }
}

// The mode is set after writing, since the stream creates the file with default permissions.
// Programs need 0755, because the PATH lookup accepts only executable files.
void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Both names are required, but their content is not read.
void addPacks(const fs::path& folder) {
    writeFile(folder / "resources.pak", "pak");
    writeFile(folder / "chrome_100_percent.pak", "pak");
}

TEST(RendererAccessibilityTest, ChromiumProgramsAreKnownByTheirInstallation) {
    TempDir dir;
    const std::string script = "#!/bin/sh\nexit 0\n";
    // A binary beside its packs, reached through a symbolic link elsewhere.
    writeFile(dir / "opt/browser/browser", script, 0755);
    addPacks(dir / "opt/browser");
    fs::create_directories(dir / "links");
    // The links folder holds no packs, so this case passes only if the link is followed to the
    // real file.
    fs::create_symlink(dir / "opt/browser/browser", dir / "links/browser");
    // A wrapper in the installation's bin/ folder, as editors built on Electron ship it.
    writeFile(dir / "share/editor/bin/editor", script, 0755);
    // The packs lie one level above bin/, where the second candidate folder finds them.
    addPacks(dir / "share/editor");
    // A wrapper elsewhere that names the installation folder.
    addPacks(dir / "lib/viewer");
    // The script yields two paths, "/bin/sh" and the library folder. The slash in "$LIBDIR/viewer"
    // follows a letter and starts none.
    writeFile(dir / "bin/viewer",
              "#!/bin/sh\nLIBDIR=" + (dir / "lib/viewer").string() + "\nexec $LIBDIR/viewer \"$@\"\n", 0755);
    // Programs of other toolkits; one has only half of the packs.
    writeFile(dir / "bin/plain", script, 0755);
    writeFile(dir / "opt/half/half", script, 0755);
    writeFile(dir / "opt/half/resources.pak", "pak");
    // A binary (no script) whose text merely names a folder with packs is not a wrapper.
    writeFile(dir / "bin/binary",
              "\x7f"
              "ELF " +
                  (dir / "lib/viewer").string(),
              0755);

    struct Case {
        const char* name;
        fs::path program;
        bool chromium;
    };
    // The file in the "not a script" case does not begin with "#!", so the folder it names is
    // never tried. A missing file and an unknown name both resolve to an empty path, which gives
    // false and not an error.
    const Case cases[] = {
        {"binary beside its packs", dir / "opt/browser/browser", true},
        {"symbolic link to it", dir / "links/browser", true},
        {"wrapper in the installation's bin", dir / "share/editor/bin/editor", true},
        {"wrapper naming the installation", dir / "bin/viewer", true},
        {"other toolkit", dir / "bin/plain", false},
        {"only one pack", dir / "opt/half/half", false},
        {"not a script", dir / "bin/binary", false},
        {"missing program", dir / "bin/none", false},
        {"name not in PATH", "kv-no-such-program-anywhere", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isChromiumBased(c.program.string()), c.chromium);
    }
}

} // namespace
} // namespace kv::platform
