#pragma once
// Still pictures as a source: the BMP, PNG and JPEG files of a folder in the
// order of their names, or the files a pattern names, either printf-style
// ("shots/img%04d.png", in the order of their numbers) or a glob
// ("shots/*.jpg", in the order of their names). Every picture is scaled to
// the size of the first one and shown for one frame interval (ten a second
// unless chosen otherwise).
#include <filesystem>
#include <string>
#include <vector>

#include "capture/sources/MediaDecoder.h"
#include "capture/sources/PlayedSource.h"

namespace tyrCamControls {

class FolderSource : public PlayedSource {
public:
    // A folder path, or a pattern with a %d conversion or glob characters.
    explicit FolderSource(std::string pathOrPattern);
    ~FolderSource() override;

    // Whether a name is a pattern of pictures rather than a plain path.
    static bool isPattern(const std::string& name);

    SourceKind kind() const override;
    std::string uri() const override;
    std::string name() const override;
    std::string version() const override;

    // The controls of every played source and "rate" (pictures a second).
    std::vector<SourceControl> controls() const override;
    bool setControl(const std::string& id, int64_t value) override;

    // The pictures, in the order they are shown (known once open).
    const std::vector<std::filesystem::path>& pictures() const;
    // The pictures that could not be read and were left out, so far.
    const std::vector<std::filesystem::path>& skipped() const;

protected:
    bool openMedia(Media& media, std::string& error) override;
    void closeMedia() override;
    MediaDecoder::Step nextPicture(std::chrono::microseconds& time, std::string& error) override;
    bool convertPicture(uint8_t* dst, const SourceFormat& format, std::string& error) override;
    bool seekMedia(std::chrono::microseconds time, std::string& error) override;
    bool intervalSettable() const override { return true; }
    std::vector<uint32_t> intervalChoices() const override;

private:
    bool load(std::size_t index, std::string& error);

    std::string mName;
    std::vector<std::filesystem::path> mPictures;
    std::vector<std::filesystem::path> mSkipped;
    std::size_t mNext = 0;
    std::vector<uint8_t> mBytes;
    MediaDecoder mDecoder;
};

} // namespace tyrCamControls
