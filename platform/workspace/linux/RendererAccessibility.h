#pragma once
// Programs built on the Chromium engine (the browser itself and Electron applications) keep the
// accessibility tree of their web content switched off unless started with a switch; the environment
// that other toolkits read is not enough for them. Other programs must not get the switch: GTK and Qt
// programs refuse options they do not know, and file viewers would take it for a file name.
//
// Desktop entries do not say which engine a program uses, so the program's installation tells: every
// Chromium build and every Electron application ships its resource packs ("resources.pak" and
// "chrome_100_percent.pak") in the folder of its binary. Launchers are often symbolic links (followed)
// or shell wrappers, which either sit in a bin/ folder inside the installation or name the installation
// folder by absolute path (both are looked at).

#include <filesystem>
#include <string>

namespace kv::platform {

inline constexpr const char* kRendererAccessibilitySwitch = "--force-renderer-accessibility";

// Whether the program (a name looked up in PATH, or a path) is built on the Chromium engine.
bool isChromiumBased(const std::string& program);

// A desktop entry's Exec line with the switch added: before a "--" that ends the options, else at the
// end (Chromium takes switches after file arguments too).
std::string withRendererAccessibility(const std::string& exec);

} // namespace kv::platform
