#pragma once
// Text recognition with Tesseract. Starting an engine takes about half a second, so engines are made
// once, kept in a pool and lent to one segment at a time; asynchronous calls run on the recognizer's
// own worker threads. A call cuts the image into text segments (see TextLayout.h) and recognises them
// on as many pooled engines as it can borrow at once, each with the page segmentation that fits the
// segment (one line, a few lines, or a full layout analysis for tall mixed areas).

#include "platform/ocr/TextRecognizer.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::platform {

struct TesseractOptions {
    std::string language = "eng";
    std::string dataPath; // empty: the installed default
    int maxEngines = 4;   // per recognition level; also the most segments one call reads at once
    int workerThreads = 2;
};

class TesseractRecognizer final : public TextRecognizer {
public:
    explicit TesseractRecognizer(TesseractOptions options = {});
    ~TesseractRecognizer() override; // finishes queued calls first
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    RecognitionResult recognize(const Image& image, RecognitionLevel level,
                                const CancellationToken& token = {}) override;
    void recognizeAsync(Image image, RecognitionLevel level, Completion completion,
                        const CancellationToken& token = {}) override;

    enum class WarmUp { oneEngine, everyEngine };
    // Starts engines of each level now, so that calls do not pay for it.
    bool warmUp(WarmUp scope = WarmUp::oneEngine);

    class EnginePool;

private:
    void workerLoop();

    TesseractOptions options_;
    std::unique_ptr<EnginePool> fastPool_, accuratePool_;
    struct Job {
        Image image;
        RecognitionLevel level;
        Completion completion;
        CancellationToken token;
    };
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace kv::platform
