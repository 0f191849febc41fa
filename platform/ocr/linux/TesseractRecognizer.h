#pragma once
// Text recognition with Tesseract. Starting an engine takes about half a second, so engines are made
// once, kept in a pool and lent to one call at a time; asynchronous calls run on the recognizer's own
// worker threads.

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
    int maxEngines = 2;   // per recognition level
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

    // Starts one engine per level now, so the first call does not pay for it.
    bool warmUp();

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
