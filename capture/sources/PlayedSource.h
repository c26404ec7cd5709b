#pragma once
// What files and folders of pictures share as sources: pictures with times
// of their own, played at their own rate, as fast as they are taken or live,
// from any position, looping or ending at the end. A kind of played source
// says only how to open, decode, convert and seek its pictures.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/core/Source.h"
#include "capture/sources/MediaDecoder.h"

namespace tyrCamControls {

class PlayedSource : public Source {
public:
    // The choices of the "pace" control.
    enum Pace : int64_t { OwnRate = 0, AsFastAsTaken = 1 };

    ~PlayedSource() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    std::string errorText() const override;

    SourceFormat format() const override;
    std::vector<SourceFormat> supportedFormats() const override;
    bool setFormat(const SourceFormat& format) override;

    // "position" (the next frame, counted from 0), "position_ms" (its time in
    // milliseconds), "loop" and "pace".
    std::vector<SourceControl> controls() const override;
    bool setControl(const std::string& id, int64_t value) override;

    bool startStreaming() override;
    void stopStreaming() override;
    void setMode(SourceMode mode) override;
    SourceMode mode() const override;
    SourceFrame read(std::chrono::milliseconds timeout) override;
    void discardReady() override;
    void interrupt() override;

    // Whether the pictures start again after the last one (else read()
    // gives EndOfStream there). Off at first.
    bool loop() const;
    void setLoop(bool on);
    // The number of the frame read() gives next, counted from 0.
    int64_t position() const;
    // Moves to a frame by number, or to the first frame at or after a time.
    // False, with nothing changed, outside the pictures or while closed.
    bool seekFrame(int64_t frame);
    bool seekTime(std::chrono::milliseconds time);

protected:
    // What a kind tells of its pictures once open.
    struct Media {
        int32_t width = 0;
        int32_t height = 0;
        uint32_t microSecPerFrame = 0;
        int64_t frameCount = -1; // -1 when unknown
        std::chrono::microseconds duration{0};
        NativePixelFormat native = NativePixelFormat::Other;
    };

    PlayedSource();

    virtual bool openMedia(Media& media, std::string& error) = 0;
    virtual void closeMedia() = 0;
    // Decodes the next picture and tells its time from the start.
    virtual MediaDecoder::Step nextPicture(std::chrono::microseconds& time, std::string& error) = 0;
    // Converts the picture nextPicture() decoded into the frame layout of `format`.
    virtual bool convertPicture(uint8_t* dst, const SourceFormat& format, std::string& error) = 0;
    // Makes the next picture the first one at or after `time`.
    virtual bool seekMedia(std::chrono::microseconds time, std::string& error) = 0;
    // Whether any frame interval may be chosen (else only the pictures' own).
    virtual bool intervalSettable() const { return false; }
    // The intervals a format dialog offers for a settable rate.
    virtual std::vector<uint32_t> intervalChoices() const { return {}; }

    // True once interrupt() was called and until the source closes; kinds
    // poll it from their blocking work.
    bool interrupted() const;
    // The current frame interval (the chosen one for a settable rate).
    uint32_t microSecPerFrame() const;
    // Chooses the frame interval of a settable rate; the times of the
    // pictures follow it from the next one on.
    bool setMicroSecPerFrame(uint32_t microSecPerFrame);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace tyrCamControls
