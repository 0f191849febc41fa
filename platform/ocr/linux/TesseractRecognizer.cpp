#include "platform/ocr/linux/TesseractRecognizer.h"

#include "platform/ocr/TextLayout.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <span>

namespace kv::platform {
namespace {

using Engine = tesseract::TessBaseAPI;

std::string trimmedEnd(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

std::vector<uint8_t> toGray(const Image& image) {
    std::vector<uint8_t> gray(size_t(image.width()) * image.height());
    auto rgba = image.bytes();
    for (size_t i = 0, n = gray.size(); i < n; ++i) {
        const uint8_t* p = rgba.data() + i * 4;
        gray[i] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
    return gray;
}

// Starting and ending an engine reads and writes the engine library's process-wide parameters
// (its configuration files set them, as do some variables), so engines of every pool and recognizer
// start and end one at a time.
std::mutex& engineSetupMutex() {
    static std::mutex mutex;
    return mutex;
}

bool cancelRequested(void* token, int) {
    return static_cast<const CancellationToken*>(token)->isCancelled();
}

// The engine library may split its own work over OpenMP threads. Segments already run in parallel,
// and nested teams on a busy machine spin and starve each other (a page took ten times longer), so a
// segment thread keeps the engine's parallel regions serial while it works. The runtime is looked up
// at run time: it is present exactly when the engine library brought it.
class SerialOpenMp {
public:
    SerialOpenMp() {
        static const auto api = lookUp();
        api_ = &api;
        if (api.get && api.set) {
            previous_ = api.get();
            api.set(0);
        }
    }
    ~SerialOpenMp() {
        if (api_->get && api_->set)
            api_->set(previous_);
    }
    SerialOpenMp(const SerialOpenMp&) = delete;
    SerialOpenMp& operator=(const SerialOpenMp&) = delete;

private:
    struct Api {
        int (*get)() = nullptr;
        void (*set)(int) = nullptr;
    };
    static Api lookUp() {
        Api api;
        api.get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
        api.set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
        return api;
    }
    const Api* api_ = nullptr;
    int previous_ = 0;
};

// Segments lower than this are enlarged twice before recognition.
constexpr int kEnlargeBelow = 13;

// The whole image in grey.
struct Page {
    std::span<const uint8_t> gray;
    int width = 0, height = 0;
};

tesseract::PageSegMode pageSegMode(SegmentKind kind) {
    switch (kind) {
    case SegmentKind::singleLine:
        return tesseract::PSM_SINGLE_LINE;
    case SegmentKind::block:
        return tesseract::PSM_SINGLE_BLOCK;
    case SegmentKind::region:
        break;
    }
    return tesseract::PSM_AUTO;
}

// A box the engine reports for the padded segment, as page pixels (top-left origin), kept on the page.
// The engine saw the segment enlarged `scale` times and moved by (dx, dy) from the page.
struct Placement {
    int dx = 0, dy = 0;
    int scale = 1;
};

Rect pageBox(int left, int top, int right, int bottom, const Placement& at, const Page& page) {
    auto x = [&](int v) { return std::clamp(v / at.scale + at.dx, 0, page.width); };
    auto y = [&](int v) { return std::clamp(v / at.scale + at.dy, 0, page.height); };
    const double x0 = x(left), x1 = x(right + at.scale - 1), y0 = y(top), y1 = y(bottom + at.scale - 1);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Twice the size, each new pixel interpolated from its neighbours.
std::vector<uint8_t> enlargedTwice(const std::vector<uint8_t>& pixels, int width, int height) {
    const int w2 = width * 2, h2 = height * 2;
    std::vector<uint8_t> out(size_t(w2) * h2);
    for (int y = 0; y < h2; ++y) {
        const double sy = std::max(0.0, (y + 0.5) / 2 - 0.5);
        const int y0 = std::min(int(sy), height - 1), y1 = std::min(y0 + 1, height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < w2; ++x) {
            const double sx = std::max(0.0, (x + 0.5) / 2 - 0.5);
            const int x0 = std::min(int(sx), width - 1), x1 = std::min(x0 + 1, width - 1);
            const double fx = sx - x0;
            const double top =
                pixels[size_t(y0) * width + x0] * (1 - fx) + pixels[size_t(y0) * width + x1] * fx;
            const double bottom =
                pixels[size_t(y1) * width + x0] * (1 - fx) + pixels[size_t(y1) * width + x1] * fx;
            out[size_t(y) * w2 + x] = uint8_t(top * (1 - fy) + bottom * fy + 0.5);
        }
    }
    return out;
}

double confidenceAt(tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    return std::clamp(double(it.Confidence(level)) / 100.0, 0.0, 1.0);
}

// The lines the engine found, with boxes moved by (dx, dy) onto the page.
std::vector<RecognizedText> collectLines(Engine& engine, const Placement& at, const Page& page) {
    std::vector<RecognizedText> lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (!it)
        return lines;
    const auto lineLevel = tesseract::RIL_TEXTLINE;
    int left = 0, top = 0, right = 0, bottom = 0;
    do {
        std::unique_ptr<char[]> raw(it->GetUTF8Text(lineLevel));
        std::string text = trimmedEnd(raw.get());
        if (text.empty() || !it->BoundingBox(lineLevel, &left, &top, &right, &bottom))
            continue;
        RecognizedText line;
        line.text = std::move(text);
        line.confidence = confidenceAt(*it, lineLevel);
        line.pixelBox = pageBox(left, top, right, bottom, at, page);
        line.boundingBox = normalizedBottomLeft(line.pixelBox, page.width, page.height);
        // The words of this line: walk word by word until the iterator reaches the line's end.
        do {
            std::unique_ptr<char[]> rawWord(it->GetUTF8Text(tesseract::RIL_WORD));
            std::string word = trimmedEnd(rawWord.get());
            if (!word.empty() && it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
                RecognizedWord w;
                w.text = std::move(word);
                w.confidence = confidenceAt(*it, tesseract::RIL_WORD);
                w.pixelBox = pageBox(left, top, right, bottom, at, page);
                w.boundingBox = normalizedBottomLeft(w.pixelBox, page.width, page.height);
                line.words.push_back(std::move(w));
            }
        } while (!it->IsAtFinalElement(lineLevel, tesseract::RIL_WORD) && it->Next(tesseract::RIL_WORD));
        lines.push_back(std::move(line));
    } while (it->Next(lineLevel));
    return lines;
}

// Recognises one segment, framed by a margin of its own background (the engine reads text that
// touches the image edge poorly). Light text on a dark background is inverted first, so both levels
// read it without the engine's own second pass over inverted lines.
RecognitionResult recognizeSegment(Engine& engine, const Page& page, const TextSegment& segment,
                                   const CancellationToken& token) {
    if (token.isCancelled())
        return std::unexpected(OcrFailure{OcrError::cancelled, ""});
    const int pad = std::clamp(segment.height / 2, 6, 24);
    const int width = segment.width + 2 * pad, height = segment.height + 2 * pad;
    const bool invert = segment.background < 128;
    std::vector<uint8_t> pixels(size_t(width) * height,
                                invert ? 255 - segment.background : segment.background);
    for (int y = 0; y < segment.height; ++y) {
        uint8_t* out = &pixels[size_t(y + pad) * width + pad];
        std::memcpy(out, &page.gray[size_t(segment.y + y) * page.width + segment.x], size_t(segment.width));
        if (invert)
            for (int x = 0; x < segment.width; ++x)
                out[x] = uint8_t(255 - out[x]);
    }
    // Small interface text reads better enlarged: the engine's thresholding loses thin strokes.
    const int scale = segment.height < kEnlargeBelow ? 2 : 1;
    if (scale == 2)
        pixels = enlargedTwice(pixels, width, height);
    engine.SetPageSegMode(pageSegMode(segment.kind));
    engine.SetImage(pixels.data(), width * scale, height * scale, 1, width * scale);
    engine.SetSourceResolution(96);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelRequested;
    monitor.cancel_this = const_cast<CancellationToken*>(&token);
    const int status = engine.Recognize(&monitor);
    if (token.isCancelled())
        return std::unexpected(OcrFailure{OcrError::cancelled, ""});
    if (status != 0)
        return std::unexpected(OcrFailure{OcrError::recognitionFailed, ""});
    return collectLines(engine, {segment.x - pad, segment.y - pad, scale}, page);
}

} // namespace

// Engines of one configuration; at most `max` exist, idle ones wait in a list.
class TesseractRecognizer::EnginePool {
public:
    EnginePool(const TesseractOptions& options, RecognitionLevel level) : options_(options), level_(level) {}
    ~EnginePool() {
        const std::lock_guard setup(engineSetupMutex());
        for (auto& engine : idle_)
            engine->End();
        idle_.clear();
    }

    // An engine lent to the caller; null when none can be started.
    std::unique_ptr<Engine> acquire() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!idle_.empty()) {
                auto engine = std::move(idle_.back());
                idle_.pop_back();
                return engine;
            }
            if (created_ < std::max(1, options_.maxEngines)) {
                ++created_;
                lock.unlock();
                auto engine = start();
                if (!engine) {
                    lock.lock();
                    --created_;
                    changed_.notify_one();
                }
                return engine;
            }
            changed_.wait(lock);
        }
    }
    void release(std::unique_ptr<Engine> engine) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
        changed_.notify_one();
    }

private:
    std::unique_ptr<Engine> start() {
        const std::lock_guard setup(engineSetupMutex());
        auto engine = std::make_unique<Engine>();
        const char* dataPath = options_.dataPath.empty() ? nullptr : options_.dataPath.c_str();
        if (engine->Init(dataPath, options_.language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            return nullptr;
        engine->SetVariable("debug_file", "/dev/null");
        // Fast skips the second pass over lines that might be light text on a dark ground.
        if (level_ == RecognitionLevel::fast)
            engine->SetVariable("tessedit_do_invert", "0");
        return engine;
    }

    TesseractOptions options_;
    RecognitionLevel level_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Engine>> idle_;
    int created_ = 0;
};

TesseractRecognizer::TesseractRecognizer(TesseractOptions options)
    : options_(std::move(options)), fastPool_(std::make_unique<EnginePool>(options_, RecognitionLevel::fast)),
      accuratePool_(std::make_unique<EnginePool>(options_, RecognitionLevel::accurate)) {
    for (int i = 0; i < std::max(1, options_.workerThreads); ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

TesseractRecognizer::~TesseractRecognizer() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

bool TesseractRecognizer::warmUp(WarmUp scope) {
    const int count = scope == WarmUp::everyEngine ? std::max(1, options_.maxEngines) : 1;
    bool ok = true;
    for (EnginePool* pool : {fastPool_.get(), accuratePool_.get()}) {
        std::vector<std::unique_ptr<Engine>> started;
        for (int i = 0; i < count; ++i) {
            auto engine = pool->acquire();
            ok = ok && engine;
            if (engine)
                started.push_back(std::move(engine));
        }
        for (auto& engine : started)
            pool->release(std::move(engine));
    }
    return ok;
}

RecognitionResult TesseractRecognizer::recognize(const Image& image, RecognitionLevel level,
                                                 const CancellationToken& token) {
    if (image.isEmpty())
        return std::unexpected(OcrFailure{OcrError::emptyImage, ""});
    if (token.isCancelled())
        return std::unexpected(OcrFailure{OcrError::cancelled, ""});
    const std::vector<uint8_t> gray = toGray(image);
    const std::vector<TextSegment> segments = findTextSegments(gray, image.width(), image.height());
    if (segments.empty())
        return std::vector<RecognizedText>{};

    EnginePool& pool = level == RecognitionLevel::fast ? *fastPool_ : *accuratePool_;
    const Page page{gray, image.width(), image.height()};
    std::vector<RecognitionResult> results(segments.size());
    std::atomic<size_t> next = 0;
    // Each worker borrows one engine and takes segments in order until none is left.
    auto work = [&] {
        const SerialOpenMp serial;
        std::unique_ptr<Engine> engine = pool.acquire();
        if (!engine) {
            for (size_t i = next++; i < segments.size(); i = next++)
                results[i] = std::unexpected(OcrFailure{OcrError::engineUnavailable, options_.language});
            return;
        }
        for (size_t i = next++; i < segments.size(); i = next++)
            results[i] = recognizeSegment(*engine, page, segments[i], token);
        engine->Clear();
        pool.release(std::move(engine));
    };
    const size_t helpers = std::min(segments.size(), size_t(std::max(1, options_.maxEngines))) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (auto& thread : threads)
        thread.join();

    if (token.isCancelled())
        return std::unexpected(OcrFailure{OcrError::cancelled, ""});
    std::vector<RecognizedText> lines;
    for (auto& result : results) {
        if (!result)
            return std::unexpected(result.error());
        for (auto& line : *result)
            lines.push_back(std::move(line));
    }
    return lines;
}

void TesseractRecognizer::recognizeAsync(Image image, RecognitionLevel level, Completion completion,
                                         const CancellationToken& token) {
    if (image.isEmpty()) {
        completion(std::unexpected(OcrFailure{OcrError::emptyImage, ""}));
        return;
    }
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(Job{std::move(image), level, std::move(completion), token});
    }
    queueChanged_.notify_one();
}

void TesseractRecognizer::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, and everything queued has been answered
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        RecognitionResult result = std::unexpected(OcrFailure{OcrError::recognitionFailed, ""});
        try {
            result = recognize(job.image, job.level, job.token);
        } catch (const std::exception& e) {
            result = std::unexpected(OcrFailure{OcrError::recognitionFailed, e.what()});
        }
        job.completion(std::move(result));
    }
}

} // namespace kv::platform
