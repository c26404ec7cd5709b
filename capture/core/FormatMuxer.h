#pragma once
// Packets of any codec into Matroska, MPEG-4 or AVI through libavformat.
// Matroska is written in clusters of about a second and MPEG-4 in fragments
// that begin at key frames, each on the disk as soon as it is complete: a
// process killed while recording leaves a file that plays up to about its
// last second. Every packet reaches the disk before the next; after a failed
// write the file is cut back to the last packet written whole (and an AVI
// file's headers patched to match), so that it stays readable.
#include <memory>
#include <string>

#include "capture/core/Muxer.h"

struct AVDictionary;

namespace tyrCamControls::core {

class FormatMuxer : public Muxer {
public:
    // `format` is libavformat's short name: "matroska", "mp4" or "avi".
    explicit FormatMuxer(std::string format);
    ~FormatMuxer() override;

    bool wantsGlobalHeader() const override;
    bool open(const std::string& path, const Encoder& encoder) override;
    bool write(AVPacket& packet) override;
    bool finish() override;

protected:
    // The container's options for its header.
    virtual void addHeaderOptions(AVDictionary** options) const;
    // Called with each packet just before it is written.
    virtual void preparePacket(AVPacket& packet);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace tyrCamControls::core
