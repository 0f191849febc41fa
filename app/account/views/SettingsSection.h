#pragma once
// The sections of the settings sheet, which the sheet can be opened at.

namespace kv::app {

enum class SettingsSection { account, model };

} // namespace kv::app
