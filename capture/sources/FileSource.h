#pragma once
// A video file as a source: anything libavformat reads (AVI, MKV, MP4, MOV
// with MJPEG, H.264, FFV1, raw pictures, ...), played at its own frame rate
// by default, as fast as it is read for batch work, or live.
#include <string>

#include "capture/sources/MediaDecoder.h"
#include "capture/sources/PlayedSource.h"

namespace tyrCamControls {

class FileSource : public PlayedSource {
public:
    explicit FileSource(std::string path);
    ~FileSource() override;

    SourceKind kind() const override;
    std::string uri() const override;
    std::string name() const override;
    std::string version() const override;

    // Files whose pictures have more pixels than this are refused (at first
    // 16384 x 16384); takes effect at the next open().
    void setLargestPicture(int64_t pixels);

protected:
    bool openMedia(Media& media, std::string& error) override;
    void closeMedia() override;
    MediaDecoder::Step nextPicture(std::chrono::microseconds& time, std::string& error) override;
    bool convertPicture(uint8_t* dst, const SourceFormat& format, std::string& error) override;
    bool seekMedia(std::chrono::microseconds time, std::string& error) override;

private:
    std::string mPath;
    int64_t mLargestPicture = int64_t(16384) * 16384;
    MediaDecoder mDecoder;
};

} // namespace tyrCamControls
