#include "platform/ocr/TextLayout.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kv::platform {
namespace {

// Grey levels within this distance of a run's first pixel belong to the run.
constexpr int kFlatTolerance = 8;
// A flat run this long along a row is background (glyph strokes are shorter).
constexpr int kFlatRowRun = 24;
// A flat run this long down a column is a rule or an edge (taller than the tallest stem of UI text).
constexpr int kFlatColumnRun = 64;
// Bands taller than this many typical lines get a full layout analysis.
constexpr double kBlockLines = 4.0;

struct Run {
    int begin = 0, end = 0; // [begin, end)
    int tallest = 0;        // the tallest row run merged into it
    int height() const { return end - begin; }
};

// 1 where a pixel might be text: not part of a long flat run along its row or down its column.
std::vector<uint8_t> inkMask(std::span<const uint8_t> gray, int width, int height) {
    std::vector<uint8_t> ink(gray.size(), 1);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = gray.data() + size_t(y) * width;
        uint8_t* out = ink.data() + size_t(y) * width;
        for (int x0 = 0; x0 < width;) {
            int x1 = x0 + 1;
            while (x1 < width && std::abs(row[x1] - row[x0]) <= kFlatTolerance)
                ++x1;
            if (x1 - x0 >= kFlatRowRun)
                std::fill(out + x0, out + x1, uint8_t(0));
            x0 = x1;
        }
    }
    for (int x = 0; x < width; ++x) {
        for (int y0 = 0; y0 < height;) {
            const int first = gray[size_t(y0) * width + x];
            int y1 = y0 + 1;
            while (y1 < height && std::abs(gray[size_t(y1) * width + x] - first) <= kFlatTolerance)
                ++y1;
            if (y1 - y0 >= kFlatColumnRun)
                for (int y = y0; y < y1; ++y)
                    ink[size_t(y) * width + x] = 0;
            y0 = y1;
        }
    }
    return ink;
}

// Runs of true entries, each as [begin, end).
std::vector<Run> runsOf(const std::vector<bool>& marked) {
    std::vector<Run> runs;
    for (int i = 0, n = int(marked.size()); i < n;) {
        if (!marked[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && marked[j])
            ++j;
        runs.push_back({i, j, j - i});
        i = j;
    }
    return runs;
}

// Joins row runs that belong to one line: runs closer than a quarter of the taller one, and small
// marks (dots, accents, underlines) within reach of a line.
std::vector<Run> mergeLines(const std::vector<Run>& runs) {
    std::vector<Run> merged;
    for (const Run& run : runs) {
        if (!merged.empty()) {
            Run& last = merged.back();
            const int gap = run.begin - last.end;
            const int big = std::max(last.tallest, run.height());
            const int small = std::min(last.tallest, run.height());
            const bool close = gap < std::max(2, big / 4);
            const bool mark = small * 5 < big * 2 && gap * 5 < big * 3;
            if (close || mark) {
                last.end = run.end;
                last.tallest = big;
                continue;
            }
        }
        merged.push_back(run);
    }
    return merged;
}

// Column runs of a band, joined across gaps narrower than minGap.
std::vector<Run> mergeColumns(const std::vector<Run>& runs, int minGap) {
    std::vector<Run> merged;
    for (const Run& run : runs) {
        if (!merged.empty() && run.begin - merged.back().end < minGap) {
            merged.back().end = run.end;
            continue;
        }
        merged.push_back(run);
    }
    return merged;
}

uint8_t mostCommonLevel(std::span<const uint8_t> gray, int width, const TextSegment& s) {
    std::array<int, 256> histogram{};
    for (int y = s.y; y < s.y + s.height; ++y)
        for (int x = s.x; x < s.x + s.width; ++x)
            ++histogram[gray[size_t(y) * width + x]];
    return uint8_t(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

} // namespace

std::vector<TextSegment> findTextSegments(std::span<const uint8_t> gray, int width, int height) {
    if (width <= 0 || height <= 0 || gray.size() < size_t(width) * size_t(height))
        return {};
    const std::vector<uint8_t> ink = inkMask(gray, width, height);
    auto inkAt = [&](int x, int y) { return ink[size_t(y) * width + x] != 0; };

    std::vector<bool> inkRows(height);
    for (int y = 0; y < height; ++y)
        inkRows[y] = std::any_of(ink.begin() + size_t(y) * width, ink.begin() + size_t(y + 1) * width,
                                 [](uint8_t v) { return v != 0; });
    const std::vector<Run> bands = mergeLines(runsOf(inkRows));
    if (bands.empty())
        return {};
    std::vector<int> heights;
    for (const Run& band : bands)
        heights.push_back(band.height());
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int typicalLine = std::max(1, heights[heights.size() / 2]);

    std::vector<TextSegment> segments;
    for (const Run& band : bands) {
        std::vector<bool> inkColumns(width);
        for (int y = band.begin; y < band.end; ++y)
            for (int x = 0; x < width; ++x)
                if (inkAt(x, y))
                    inkColumns[x] = true;
        // Words of a line sit closer than one and a half line heights; columns and labels further apart.
        const int minGap = std::max(12, band.tallest * 3 / 2);
        for (const Run& piece : mergeColumns(runsOf(inkColumns), minGap)) {
            std::vector<bool> rows(band.height());
            for (int y = band.begin; y < band.end; ++y)
                for (int x = piece.begin; x < piece.end && !rows[y - band.begin]; ++x)
                    rows[y - band.begin] = inkAt(x, y);
            const std::vector<Run> lines = mergeLines(runsOf(rows));
            if (lines.empty())
                continue;
            TextSegment segment;
            segment.x = piece.begin;
            segment.width = piece.height();
            segment.y = band.begin + lines.front().begin;
            segment.height = lines.back().end - lines.front().begin;
            if (lines.size() == 1 && segment.height * 2 <= typicalLine * 3)
                segment.kind = SegmentKind::singleLine;
            else if (segment.height <= typicalLine * kBlockLines)
                segment.kind = SegmentKind::block;
            else
                segment.kind = SegmentKind::region;
            segment.background = mostCommonLevel(gray, width, segment);
            segments.push_back(segment);
        }
    }
    return segments;
}

} // namespace kv::platform
