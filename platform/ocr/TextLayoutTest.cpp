/*
 * Draws synthetic pages on a grey canvas, runs findTextSegments over them and compares position,
 * size, kind and background with values worked out by hand. No recognition engine or image file is
 * involved. The drawn strokes are short enough in both directions to count as ink, while panels
 * and long rules are flat enough to be blanked. The numbers in the cases follow from the
 * thresholds in the layout code, so a change to one of those can move the expected boxes.
 */
#include "platform/ocr/TextLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv::platform;

namespace {

// A grey canvas on which "text" is drawn as 2-pixel strokes every 5 pixels: short runs along the row,
// like glyphs, unlike backgrounds and rules. Every third stroke is as tall as the line (an ascender),
// the others fill its lower 60 % (the x-height).
struct Canvas {
    int width, height;
    std::vector<uint8_t> pixels;
    Canvas(int w, int h, uint8_t fill = 255) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    void fill(int x, int y, int w, int h, uint8_t level) {
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx)
                pixels[size_t(yy) * width + xx] = level;
    }
    void text(int x, int y, int w, int h, uint8_t level = 0) {
        // Integer arithmetic: a 14 pixel line has an x-height of 84 / 10 = 8, so its short strokes
        // start 6 rows below the top.
        const int xHeight = h * 6 / 10;
        // A stroke is drawn only if it fits whole. Widths of the form 5k + 2 end exactly on a
        // stroke: for 102 the last one starts at offset 100, so the segment found is 102 wide too.
        // Other widths would give a narrower segment than asked for.
        for (int xx = x, i = 0; xx + 2 <= x + w; xx += 5, ++i) {
            if (i % 3 == 0)
                fill(xx, y, 2, h, level);
            else
                fill(xx, y + h - xHeight, 2, xHeight, level);
        }
    }
    std::vector<TextSegment> segments() const { return findTextSegments(pixels, width, height); }
};

struct Box {
    int x, y, width, height;
    SegmentKind kind;
};

void expectSegments(const std::vector<TextSegment>& got, const std::vector<Box>& want, const char* name) {
    // Stops this helper before the loop can index past a shorter result; the caller goes on to its
    // next case.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << name << " #" << i;
        EXPECT_EQ(got[i].y, want[i].y) << name << " #" << i;
        EXPECT_EQ(got[i].width, want[i].width) << name << " #" << i;
        EXPECT_EQ(got[i].height, want[i].height) << name << " #" << i;
        EXPECT_EQ(got[i].kind, want[i].kind) << name << " #" << i;
    }
}

TEST(TextLayout, CutsAtBlankRowsAndWideGapsButNeverInsideALine) {
    using K = SegmentKind;
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*draw)(Canvas&);
        std::vector<Box> expected;
    };
    const Case cases[] = {
        {"blank page", [](Canvas&) {}, {}},
        {"two lines in reading order",
         [](Canvas& c) {
             // The lower line is drawn first, so the order in the result cannot come from the
             // order of drawing.
             c.text(20, 100, 202, 14);
             c.text(20, 20, 302, 14);
         },
         {{20, 20, 302, 14, K::singleLine}, {20, 100, 202, 14, K::singleLine}}},
        {"a dot two rows above its line stays with the line",
         [](Canvas& c) {
             // The dot fills rows 10 and 11 and the line starts at 14: a gap of 2, below 14 / 4 =
             // 3, so they merge into rows 10 to 28.
             c.fill(40, 10, 2, 2, 0);
             c.text(20, 14, 102, 14);
         },
         {{20, 10, 102, 18, K::singleLine}}},
        {"a vertical rule down the page does not join the lines",
         [](Canvas& c) {
             c.fill(300, 0, 1, 240, 0);
             c.text(20, 20, 202, 14);
             c.text(20, 60, 202, 14);
         },
         {{20, 20, 202, 14, K::singleLine}, {20, 60, 202, 14, K::singleLine}}},
        {"labels far apart on one row are separate segments",
         [](Canvas& c) {
             // The gap is 400 - 122 = 278 columns, far above the 14 * 3 / 2 = 21 needed to split a
             // single line.
             c.text(20, 30, 102, 14);
             c.text(400, 30, 52, 14);
         },
         {{20, 30, 102, 14, K::singleLine}, {400, 30, 52, 14, K::singleLine}}},
        {"light text on a dark panel",
         [](Canvas& c) {
             // The 10 pixel margin left of the text is too short to be blanked as a row run (24),
             // but it is flat for 240 rows, enough for a column run (64).
             c.fill(0, 0, 200, 240, 40);
             c.text(10, 50, 102, 14, 230);
             c.text(10, 150, 102, 14, 230);
         },
         {{10, 50, 102, 14, K::singleLine}, {10, 150, 102, 14, K::singleLine}}},
        {"columns of lines beside each other are cut apart before their rows",
         [](Canvas& c) {
             // No row between 20 and 155 is blank across the page, so the first cut sees one band
             // of 135 rows. Being taller than 40, it splits at gaps of 12 columns; here there are
             // 28.
             for (int i = 0; i < 5; ++i) {
                 c.text(20, 20 + 27 * i, 152, 14); // left column, rows 27 apart
                 c.text(200, 33 + 27 * i, 52, 14); // right column, between the left rows
             }
         },
         {{20, 20, 152, 14, K::singleLine},
          {20, 47, 152, 14, K::singleLine},
          {20, 74, 152, 14, K::singleLine},
          {20, 101, 152, 14, K::singleLine},
          {20, 128, 152, 14, K::singleLine},
          {200, 33, 52, 14, K::singleLine},
          {200, 60, 52, 14, K::singleLine},
          {200, 87, 52, 14, K::singleLine},
          {200, 114, 52, 14, K::singleLine},
          {200, 141, 52, 14, K::singleLine}}},
        {"the shaded edges of a field are no text",
         [](Canvas& c) {
             // At 34 rows the slivers are too short to be blanked as column runs. They are dropped
             // as edges instead: at most 6 wide, taller than 24 and at least five times as tall as
             // wide.
             c.fill(100, 100, 3, 34, 160);
             c.fill(300, 100, 3, 34, 160);
             c.text(180, 110, 52, 14);
         },
         {{180, 110, 52, 14, K::singleLine}}},
        {"lines too close to cut form a block; a tall dense area needs full analysis",
         [](Canvas& c) {
             c.text(20, 10, 102, 14);
             c.text(20, 50, 102, 14);
             // A gap of 1 row merges the two lines into one of 29 rows. That is over one and a
             // half typical lines (21) but within four (56), hence a block; the 89 rows below
             // exceed 56, hence a region.
             c.text(20, 65, 102, 14); // one row below the line above
             for (int i = 0; i < 6; ++i)
                 c.text(20, 120 + 15 * i, 102, 14);
         },
         {{20, 10, 102, 14, K::singleLine}, {20, 50, 102, 29, K::block}, {20, 120, 102, 89, K::region}}},
    };
    for (const auto& c : cases) {
        Canvas canvas(640, 240);
        c.draw(canvas);
        expectSegments(canvas.segments(), c.expected, c.name);
    }
}

TEST(TextLayout, SegmentsCarryTheirBackground) {
    Canvas canvas(320, 120, 250);
    canvas.fill(160, 0, 160, 120, 30);
    // Strokes cover 224 of the segment's 728 pixels, so the panel's level is the most common one.
    canvas.text(10, 40, 52, 14, 0);
    canvas.text(200, 40, 52, 14, 255);
    auto segments = canvas.segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].background, 250);
    EXPECT_EQ(segments[1].background, 30);
}

TEST(TextLayout, RefusesAnImageSmallerThanItsSize) {
    // Ten pixels cannot fill 100 x 100, so the size check must return before any pixel is read.
    std::vector<uint8_t> pixels(10, 0);
    EXPECT_TRUE(findTextSegments(pixels, 100, 100).empty());
    EXPECT_TRUE(findTextSegments({}, 0, 0).empty());
}

} // namespace
