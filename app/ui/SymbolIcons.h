#pragma once
// The one table from the symbol names views ask for ("chevron.left", "mic.slash") to icon names of
// the desktop's symbolic icon theme, with the kit's own icons (in its GResource, registered with the
// icon theme by registerKitIcons) where the theme has no fitting one.

#include <optional>
#include <span>
#include <string_view>

namespace kv::app {

enum class IconSource { theme, kit };

struct SymbolIcon {
    std::string_view symbol;   // "chevron.left"
    std::string_view iconName; // "pan-start-symbolic"
    IconSource source;
};

std::span<const SymbolIcon> symbolIconTable();
// The icon name for a symbol; absent for a symbol the table lacks.
std::optional<std::string_view> iconNameForSymbol(std::string_view symbol);

// Where the kit's own icons sit in its GResource; registerKitIcons adds it to the default icon theme.
inline constexpr std::string_view kKitIconResourcePath = "/com/kevolta/ui/icons";
// Registers the kit's GResource (images and icons) and its icons with the default icon theme.
// Idempotent; main thread.
void registerKitIcons();

} // namespace kv::app
