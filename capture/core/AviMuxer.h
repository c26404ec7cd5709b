#pragma once
// Raw DIB frames into an AVI file, byte for byte as delivered (bottom-up rows
// padded to 4 bytes; 24-bit BGR or 8-bit with its colour table in the stream
// header). Files that grow past 1 GiB continue as OpenDML (AVI 2.0) RIFF
// chunks. Each frame reaches the disk before the next, so a failed write
// costs only the frame in hand: the file is then cut back to the last whole
// frame and its headers patched to match.
#include <vector>

#include "capture/core/FormatMuxer.h"
#include <tyr/BitmapInfo.h>

namespace tyrCamControls::core {

class AviMuxer : public FormatMuxer {
public:
    AviMuxer();
    ~AviMuxer() override;

    bool wantsGlobalHeader() const override { return false; }
    bool open(const std::string& path, const Encoder& encoder) override;

    // Makes an AVI file whose writing stopped part-way well-formed again.
    static void repairTruncated(const std::string& path);

protected:
    void addHeaderOptions(AVDictionary** options) const override;
    void preparePacket(AVPacket& packet) override;

private:
    int mBitsPerPixel = 24;
    std::vector<tyr::RGBQUAD> mPalette;
    bool mPaletteSent = false;
};

} // namespace tyrCamControls::core
