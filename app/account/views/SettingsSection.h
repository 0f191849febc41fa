#pragma once
// The sections of the settings sheet, which the sheet can be opened at, in the order of its tabs.

namespace kv::app {

enum class SettingsSection { account, browsing, model };

} // namespace kv::app
