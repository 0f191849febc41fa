#pragma once
// The name one running browser claims on the session bus, which a later start looks for to hand its
// launch over. A profile is the set of folders the browser keeps its settings, data and caches in
// (the XDG folders); a start with another profile is another instance, with a name of its own.
//
// The launcher links this file alone (it loads nothing else of the browser), so it uses GLib only.

#include <string>

namespace kv::app {

inline constexpr const char* applicationName = "com.kevolta.KevoltaBrowser";

// The profile's folders, as this process resolves them.
struct ProfileFolders {
    std::string config;
    std::string data;
    std::string cache;
};

ProfileFolders profileFoldersOfThisProcess();
// The folders of the user's own profile: the XDG defaults under the home folder of the user's account.
ProfileFolders defaultProfileFolders();

// `base` for the user's own profile; for any other, `base` with a suffix that names the folders.
std::string instanceName(const std::string& base, const ProfileFolders& profile);

// The name of this process's instance: KV_APPLICATION_ID when set (tests give each instance its
// own), otherwise the application's name for this process's profile.
std::string instanceNameOfThisProcess();

} // namespace kv::app
