#pragma once
// A network stream as a source: RTSP (H.264, MJPEG, ... over TCP) and HTTP
// (MJPEG as multipart pictures, or any stream libavformat reads). A worker
// thread of the source connects and decodes; the caller only waits for its
// frames, never longer than it asks to. When the stream drops, the worker
// connects again with a growing pause between tries; read() tells of each
// drop once (Interrupted) and then gives frames again.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/core/Source.h"

namespace tyrCamControls {

class StreamSource : public Source {
public:
    struct Timing {
        // How long open() waits for the stream to answer with a picture.
        std::chrono::milliseconds openTimeout{10000};
        // A stream that sends nothing for this long has dropped.
        std::chrono::milliseconds stallTimeout{5000};
        // The pause before the first try to connect again, doubled after each
        // failed try up to the longest.
        std::chrono::milliseconds firstRetry{250};
        std::chrono::milliseconds longestRetry{4000};
    };

    explicit StreamSource(std::string url);
    StreamSource(std::string url, Timing timing);
    ~StreamSource() override;

    // Whether a name is a URL this source opens (rtsp, rtsps, http, https).
    static bool isStreamUrl(const std::string& name);

    SourceKind kind() const override;
    std::string uri() const override;
    std::string name() const override;
    std::string version() const override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    std::string errorText() const override;

    SourceFormat format() const override;
    std::vector<SourceFormat> supportedFormats() const override;
    bool setFormat(const SourceFormat& format) override;

    bool startStreaming() override;
    void stopStreaming() override;
    // Live (the newest frame; the default), or every frame in order (the
    // worker then waits while a few frames are not taken).
    void setMode(SourceMode mode) override;
    SourceMode mode() const override;
    SourceFrame read(std::chrono::milliseconds timeout) override;
    void discardReady() override;
    void interrupt() override;

    const Timing& timing() const;
    // How often the stream dropped since open().
    int drops() const;

private:
    struct Shared;
    static void runWorker(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> currentShared() const;
    void stopWorker();

    std::string mUrl;
    Timing mTiming;
    // The state the worker of the current open() shares with the source;
    // interrupt() reaches it from any thread through the mutex.
    mutable std::mutex mSharedMutex;
    std::shared_ptr<Shared> mShared;
    bool mInterruptPending = false;
    std::thread mWorker;
    SourceFormat mFormat;
    std::string mError;
    bool mOpen = false;
    SourceMode mMode = SourceMode::Live;
    int32_t mBits = 24;
};

} // namespace tyrCamControls
