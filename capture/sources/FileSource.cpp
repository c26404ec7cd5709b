/*
 * Gives PlayedSource its media hooks for a video file through MediaDecoder. openMedia() checks the
 * path, opens the decoder with its options and copies the picture size, frame interval, frame
 * count and duration into Media; nextPicture(), convertPicture() and seekMedia() forward to the
 * decoder and turn a failure into error text naming the file. name() and version() are cut to 79
 * and 39 characters.
 */
#include "capture/sources/FileSource.h"

#include <filesystem>
#include <system_error>

extern "C" {
#include <libavformat/version.h>
}

namespace tyrCamControls {

namespace {

// Example: an 85-character text becomes its first 79; shorter text is returned as is.
std::string clipped(std::string text, std::size_t most) {
    if (text.size() > most) text.resize(most);
    return text;
}

} // namespace

FileSource::FileSource(std::string path) : mPath(std::move(path)) {}

FileSource::~FileSource() { close(); }

SourceKind FileSource::kind() const { return SourceKind::File; }

std::string FileSource::uri() const { return mPath; }

std::string FileSource::name() const {
    return clipped("Video file " + std::filesystem::path(mPath).filename().string(), 79);
}

std::string FileSource::version() const { return clipped("libavformat " LIBAVFORMAT_IDENT, 39); }

void FileSource::setLargestPicture(int64_t pixels) { mLargestPicture = pixels; }

bool FileSource::openMedia(Media& media, std::string& error) {
    std::error_code ec;
    // The error_code form throws nothing; a path that cannot be checked is reported as missing.
    if (!std::filesystem::exists(mPath, ec)) {
        error = "no such file: " + mPath;
        return false;
    }
    if (std::filesystem::is_directory(mPath, ec)) {
        error = "not a video file but a folder: " + mPath;
        return false;
    }
    MediaDecoder::Options options;
    // The file alone: a playlist in it reaches neither the network nor other files.
    options.protocolWhitelist = "file";
    options.frameThreads = true;
    // The next pictures are decoded while this one is converted and handed
    // on: a decoder without threads of its own (MJPEG) then keeps one
    // processor busy while the conversion takes another.
    options.lookAhead = 2;
    // The limit is read here, which is why setLargestPicture() waits for the next open.
    options.largestPicture = mLargestPicture;
    // The decoder asks the played source through this callback whether it is interrupted.
    options.interrupted = [this] { return interrupted(); };
    if (!mDecoder.open(mPath, options)) {
        error = "cannot read the video file " + mPath + ": " + mDecoder.errorText();
        return false;
    }
    media.width = mDecoder.width();
    media.height = mDecoder.height();
    media.microSecPerFrame = mDecoder.microSecPerFrame();
    media.frameCount = mDecoder.frameCount();
    media.duration = mDecoder.duration();
    media.native = mDecoder.native();
    return true;
}

void FileSource::closeMedia() { mDecoder.close(); }

MediaDecoder::Step FileSource::nextPicture(std::chrono::microseconds& time, std::string& error) {
    const MediaDecoder::Step s = mDecoder.next();
    // time changes only for a picture and error only for an error; other steps leave both as they
    // were.
    if (s == MediaDecoder::Step::Picture) time = mDecoder.timestamp();
    if (s == MediaDecoder::Step::Error) error = "cannot read the video file " + mPath + ": " + mDecoder.errorText();
    return s;
}

bool FileSource::convertPicture(uint8_t* dst, const SourceFormat& format, std::string& error) {
    // Decodes into dst at the size and depth of the source's format.
    if (mDecoder.convert(dst, format.width, format.height, format.bitsPerPixel)) return true;
    error = "cannot convert the pictures of " + mPath + ": " + mDecoder.errorText();
    return false;
}

bool FileSource::seekMedia(std::chrono::microseconds time, std::string& error) {
    if (mDecoder.seek(time)) return true;
    error = "cannot seek in the video file " + mPath + ": " + mDecoder.errorText();
    return false;
}

} // namespace tyrCamControls
