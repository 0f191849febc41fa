#pragma once
// A tab's favicon as every view shows it: a 16 × 16 slot with a small spinner (0.4 of the slot)
// until the icon has loaded, the icon stretched to exactly 16 × 16 (its aspect ratio is not kept)
// afterwards. Without an address, or when loading fails, the spinner stays.

#include "app/ui/RemoteImageView.h"

#include <optional>
#include <string>

namespace kv::app {

inline constexpr int kFaviconSide = 16;
inline constexpr double kFaviconSpinnerScale = 0.4;

// The loaded icon in its slot.
Gtk::Widget* faviconImageContent(const Glib::RefPtr<Gdk::Pixbuf>& image);
// The spinner in its slot, while there is no icon.
Gtk::Widget* faviconPlaceholder();

class FaviconImage : public RemoteImageView {
public:
    explicit FaviconImage(const std::optional<std::string>& faviconUrl, ImageLimits limits = {});
};

} // namespace kv::app
