#pragma once
// The key-hint badges of the main input field, "⇥ autocomplete" and "⏎ replay": the text on a
// rounded box (radius 3), 6 pixels wider than the text and exactly as high, drawn once per
// appearance and kept. Colours: the catalogue's "quickBarForeground" and "quickBarBackground" when
// it has them, else the label and window-background colours of the appearance. Main thread only.

#include "app/ui/AssetCatalogue.h"

#include <cairomm/surface.h>

#include <optional>
#include <string>

namespace kv::app {

class TextImageRenderer {
public:
    static constexpr double badgeFontSize = 10;

    // Makes sure both badges exist for the appearance; redraws them only when it changed.
    static void refreshKeyHintImages(Appearance appearance);
    static Cairo::RefPtr<Cairo::ImageSurface> autocompleteHintImage();
    static Cairo::RefPtr<Cairo::ImageSurface> replayHintImage();
    static std::optional<Appearance> keyHintAppearance();
    // How many times the badges were drawn (each draw makes both).
    static int drawCount();

    // The text on a rounded box of (text width + 6) × text height.
    static Cairo::RefPtr<Cairo::ImageSurface> renderKeyHintBadge(const std::string& text,
                                                                 const Rgba& foreground,
                                                                 const Rgba& background, double fontSize);
    // The text's size in the badge font (medium weight at fontSize pixels), in whole pixels.
    static std::pair<int, int> measureBadgeText(const std::string& text, double fontSize);

    // The badge colours for the appearance, with their fallbacks.
    static Rgba badgeForeground(Appearance appearance);
    static Rgba badgeBackground(Appearance appearance);
};

} // namespace kv::app
