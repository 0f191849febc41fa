/*
 * Draws short texts with Pango on Cairo image surfaces and keeps the two key-hint badges in one
 * cache for the process. refreshKeyHintImages picks the colours, draws both badges and stores
 * them; the image getters hand out what is stored and draw nothing, so they give null pointers
 * before the first refresh. Measuring and drawing build their layout in the same function, which
 * is what makes the box fit its text.
 */
#include "app/ui/TextImageRenderer.h"

#include <cairomm/context.h>
#include <pangomm/init.h>
#include <pangomm/layout.h>

#include <cmath>

namespace kv::app {

namespace {

struct BadgeCache {
    // Empty until the first refresh, and then the appearance the stored badges were asked for.
    std::optional<Appearance> appearance;
    Cairo::RefPtr<Cairo::ImageSurface> autocomplete;
    Cairo::RefPtr<Cairo::ImageSurface> replay;
    int draws = 0;
};

BadgeCache& cache() {
    static BadgeCache badges;
    return badges;
}

Glib::RefPtr<Pango::Layout> badgeLayout(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                                        double fontSize) {
    Pango::init();
    auto layout = Pango::Layout::create(cr);
    Pango::FontDescription font("sans");
    font.set_weight(Pango::WEIGHT_MEDIUM);
    // An absolute size counts device units rather than points, so the screen's resolution does not
    // change it: 10 becomes 10 × 1024 Pango units, which is 10 pixels.
    font.set_absolute_size(fontSize * PANGO_SCALE);
    layout->set_font_description(font);
    layout->set_text(text);
    return layout;
}

void roundedFrame(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double r) {
    // Caps the radius at half of the shorter side, so that opposite corners do not overlap: a box
    // 30 wide and 4 high gets 2 instead of 3.
    r = std::min({r, w / 2, h / 2});
    // Forgets the current point; otherwise Cairo would draw a line from it to the first arc. The
    // arcs run clockwise from the top right corner, Cairo joins them with straight sides, and
    // closing the path adds the top edge.
    cr->begin_new_sub_path();
    cr->arc(w - r, r, r, -M_PI / 2, 0);
    cr->arc(w - r, h - r, r, 0, M_PI / 2);
    cr->arc(r, h - r, r, M_PI / 2, M_PI);
    cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

} // namespace

std::pair<int, int> TextImageRenderer::measureBadgeText(const std::string& text, double fontSize) {
    // Nothing is drawn here; the one-pixel surface exists because the layout needs a Cairo
    // context.
    auto scratch = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 1, 1);
    auto layout = badgeLayout(Cairo::Context::create(scratch), text, fontSize);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    return {width, height};
}

Cairo::RefPtr<Cairo::ImageSurface> TextImageRenderer::renderKeyHintBadge(const std::string& text,
                                                                         const Rgba& foreground,
                                                                         const Rgba& background,
                                                                         double fontSize) {
    const auto [w, h] = measureBadgeText(text, fontSize);
    // The lower bound of 1 keeps the surface from being empty. A text of 70 × 13 pixels gets a
    // surface of 76 × 13.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, w + 6), std::max(1, h));
    auto cr = Cairo::Context::create(surface);
    roundedFrame(cr, w + 6, h, 3);
    cr->set_source_rgba(background.red, background.green, background.blue, background.alpha);
    cr->fill();
    // Half of the 6 extra pixels, so the text has 3 on either side.
    cr->move_to(3, 0);
    cr->set_source_rgba(foreground.red, foreground.green, foreground.blue, foreground.alpha);
    badgeLayout(cr, text, fontSize)->show_in_cairo_context(cr);
    surface->flush();
    return surface;
}

Rgba TextImageRenderer::badgeForeground(Appearance appearance) {
    if (auto named = colorNamed("quickBarForeground", appearance))
        return *named;
    // The label colour of the appearance.
    return appearance == Appearance::dark ? Rgba{1, 1, 1, 0.85} : Rgba{0, 0, 0, 0.85};
}

Rgba TextImageRenderer::badgeBackground(Appearance appearance) {
    if (auto named = colorNamed("quickBarBackground", appearance))
        return *named;
    // The window-background colour of the appearance.
    return appearance == Appearance::dark ? Rgba{0.196, 0.196, 0.196, 1} : Rgba{0.925, 0.925, 0.925, 1};
}

void TextImageRenderer::refreshKeyHintImages(Appearance appearance) {
    auto& badges = cache();
    // An empty optional equals no appearance, so the first call goes on to draw. The sequence
    // light, light, dark draws twice.
    if (badges.appearance == appearance && badges.autocomplete && badges.replay)
        return;
    badges.appearance = appearance;
    const Rgba foreground = badgeForeground(appearance);
    const Rgba background = badgeBackground(appearance);
    // The cache takes a new surface and leaves the old one untouched, so whoever still holds the
    // earlier badge keeps a valid image.
    badges.autocomplete = renderKeyHintBadge("⇥ autocomplete", foreground, background, badgeFontSize);
    badges.replay = renderKeyHintBadge("⏎ replay", foreground, background, badgeFontSize);
    ++badges.draws;
}

Cairo::RefPtr<Cairo::ImageSurface> TextImageRenderer::autocompleteHintImage() {
    return cache().autocomplete;
}

Cairo::RefPtr<Cairo::ImageSurface> TextImageRenderer::replayHintImage() {
    return cache().replay;
}

std::optional<Appearance> TextImageRenderer::keyHintAppearance() {
    return cache().appearance;
}

int TextImageRenderer::drawCount() {
    return cache().draws;
}

} // namespace kv::app
