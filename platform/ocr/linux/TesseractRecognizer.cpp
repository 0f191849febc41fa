#include "platform/ocr/linux/TesseractRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>

namespace kv::platform {
namespace {

using Engine = tesseract::TessBaseAPI;

std::string trimmed(const char* text) {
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

bool cancelRequested(void* token, int) {
    return static_cast<const CancellationToken*>(token)->isCancelled();
}

} // namespace

// Engines of one configuration; at most `max` exist, idle ones wait in a list.
class TesseractRecognizer::EnginePool {
public:
    EnginePool(const TesseractOptions& options, RecognitionLevel level) : options_(options), level_(level) {}
    ~EnginePool() {
        for (auto& engine : idle_)
            engine->End();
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
        auto engine = std::make_unique<Engine>();
        const char* dataPath = options_.dataPath.empty() ? nullptr : options_.dataPath.c_str();
        if (engine->Init(dataPath, options_.language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            return nullptr;
        engine->SetVariable("debug_file", "/dev/null");
        engine->SetPageSegMode(tesseract::PSM_AUTO);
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

bool TesseractRecognizer::warmUp() {
    bool ok = true;
    for (EnginePool* pool : {fastPool_.get(), accuratePool_.get()}) {
        auto engine = pool->acquire();
        ok = ok && engine;
        if (engine)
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
    EnginePool& pool = level == RecognitionLevel::fast ? *fastPool_ : *accuratePool_;
    std::unique_ptr<Engine> engine = pool.acquire();
    if (!engine)
        return std::unexpected(OcrFailure{OcrError::engineUnavailable, options_.language});
    struct Lease {
        EnginePool& pool;
        std::unique_ptr<Engine>& engine;
        ~Lease() {
            engine->Clear();
            pool.release(std::move(engine));
        }
    } lease{pool, engine};

    std::vector<uint8_t> gray = toGray(image);
    engine->SetImage(gray.data(), image.width(), image.height(), 1, image.width());
    engine->SetSourceResolution(96);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelRequested;
    monitor.cancel_this = const_cast<CancellationToken*>(&token);
    if (engine->Recognize(&monitor) != 0) {
        if (token.isCancelled())
            return std::unexpected(OcrFailure{OcrError::cancelled, ""});
        return std::unexpected(OcrFailure{OcrError::recognitionFailed, ""});
    }
    if (token.isCancelled())
        return std::unexpected(OcrFailure{OcrError::cancelled, ""});

    std::vector<RecognizedText> lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (!it)
        return lines;
    const auto lineLevel = tesseract::RIL_TEXTLINE;
    do {
        std::unique_ptr<char[]> raw(it->GetUTF8Text(lineLevel));
        std::string text = trimmed(raw.get());
        if (text.empty())
            continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(lineLevel, &left, &top, &right, &bottom))
            continue;
        RecognizedText line;
        line.text = std::move(text);
        line.confidence = std::clamp(double(it->Confidence(lineLevel)) / 100.0, 0.0, 1.0);
        line.pixelBox = Rect{double(left), double(top), double(right - left), double(bottom - top)};
        line.boundingBox = normalizedBottomLeft(line.pixelBox, image.width(), image.height());
        // The words of this line: walk word by word until the iterator reaches the line's end.
        do {
            std::unique_ptr<char[]> rawWord(it->GetUTF8Text(tesseract::RIL_WORD));
            std::string word = trimmed(rawWord.get());
            if (!word.empty() && it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
                RecognizedWord w;
                w.text = std::move(word);
                w.confidence = std::clamp(double(it->Confidence(tesseract::RIL_WORD)) / 100.0, 0.0, 1.0);
                w.pixelBox = Rect{double(left), double(top), double(right - left), double(bottom - top)};
                w.boundingBox = normalizedBottomLeft(w.pixelBox, image.width(), image.height());
                line.words.push_back(std::move(w));
            }
        } while (!it->IsAtFinalElement(lineLevel, tesseract::RIL_WORD) && it->Next(tesseract::RIL_WORD));
        lines.push_back(std::move(line));
    } while (it->Next(lineLevel));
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
