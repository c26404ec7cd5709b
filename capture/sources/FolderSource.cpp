/*
 * Turns a folder, a printf-style numbered pattern or a glob into an ordered list of picture files,
 * and plays them as frames, one picture per frame interval. openMedia builds the list in
 * mPictures. It then loads pictures from the start until one decodes, takes that picture's size
 * for the media, and closes the decoder again. nextPicture walks the list from mNext: it reads
 * each file whole into mBytes and opens mDecoder on those bytes, and convertPicture scales the
 * decoded picture to the frame the caller asks for. Pictures that fail to load go into mSkipped
 * and are passed over, and seekMedia only moves mNext.
 */
#include "capture/sources/FolderSource.h"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <system_error>

extern "C" {
#include <libavcodec/version.h>
}

namespace tyrCamControls {

namespace fs = std::filesystem;

namespace {

// Used as the media's interval and to reckon its duration, and gives the rate control its default
// of 1000000 / 100000 = 10.
constexpr uint32_t kDefaultInterval = 100000; // ten pictures a second
// A picture file larger than this is not read into memory.
constexpr std::uintmax_t kLargestPicture = std::uintmax_t(256) << 20;

std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, so ".JPG" and
    // ".Jpg" both become ".jpg".
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isPictureName(const fs::path& p) {
    static const char* const kExtensions[] = {".bmp", ".dib",  ".png",  ".jpg", ".jpeg", ".jpe", ".jfif",
                                              ".tif", ".tiff", ".webp", ".pgm", ".ppm",  ".pnm", ".pbm"};
    // Only the last extension counts, so "a.png.txt" is not a picture.
    const std::string ext = lower(p.extension().string());
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

// The one printf-style number conversion of a pattern ("%d", "%04d"): where
// it starts and ends, and its least width; false when there is none or the
// pattern has another conversion.
struct Conversion {
    std::size_t begin = 0, end = 0;
    int width = 0;
};
// Scans left to right. "%%" is a literal percent and is stepped over. Any other '%' must be
// followed by optional digits and then 'd', and only one such conversion is allowed. For example,
// "img%04d.png" gives begin 3, end 7 and width 4. Both "a%s" and "%d_%d" give false, and so does a
// lone '%' at the end.
bool numberConversion(const std::string& s, Conversion& c) {
    bool found = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 1 < s.size() && s[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int width = 0;
        // The width stops growing once it reaches 100, so a longer run of digits leaves j on a
        // digit, and the pattern is refused.
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])) && width < 100)
            width = width * 10 + (s[j++] - '0');
        if (j >= s.size() || s[j] != 'd' || found) return false;
        c = {i, j + 1, width};
        found = true;
        // The loop's ++i then resumes just past the 'd'.
        i = j;
    }
    return found;
}

// Collapses each "%%" to a single '%', so the prefix and suffix can be compared with real file
// names.
std::string unescapePercents(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
    }
    return out;
}

// True for '*', '?' or '[' anywhere in the name, which is what routes a name to glob().
bool hasGlobCharacters(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// The files a printf-style pattern names, in the order of their numbers.
std::vector<fs::path> expandNumbered(const std::string& pattern, const Conversion& c) {
    const fs::path whole(pattern);
    const std::string file = whole.filename().string();
    Conversion inFile;
    // The conversion is looked for again in the file name alone, so "run%d/a.png" names no files
    // and gives an empty list.
    if (!numberConversion(file, inFile)) return {}; // the number must be in the file name
    const std::string prefix = unescapePercents(file.substr(0, inFile.begin));
    const std::string suffix = unescapePercents(file.substr(inFile.end));
    (void)c;
    fs::path folder = whole.parent_path();
    // A bare pattern such as "img%d.png" is looked up in the current folder.
    if (folder.empty()) folder = ".";
    std::vector<std::pair<long long, fs::path>> found;
    std::error_code ec;
    // The error_code form makes an unreadable or missing folder end the loop with an empty list
    // instead of throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The strict '<=' requires at least one character between the prefix and the suffix.
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // At most 18 digits keeps std::stoll below its overflow point. The all-digits test drops
        // names such as "img12a.png".
        if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(),
                                               [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
            continue;
        // "%04d" names numbers written with at least four digits, zero-padded.
        if (inFile.width > 0 && int(digits.size()) < inFile.width) continue;
        // With "%04d": "img0007.png" and "img12345.png" pass, "img007.png" is too short, and
        // "img00123.png" is longer than four digits yet starts with '0', so it is dropped.
        if (inFile.width > 0 && int(digits.size()) > inFile.width && digits[0] == '0') continue;
        // With plain "%d", "img0.png" passes but "img07.png" does not, so each number has one
        // spelling.
        if (inFile.width == 0 && digits.size() > 1 && digits[0] == '0') continue;
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        found.emplace_back(std::stoll(digits), it->path());
    }
    // Pairs sort by number first, so "img7.png" comes before "img10.png". This differs from the
    // name order of listFolder.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& [number, path] : found) out.push_back(std::move(path));
    return out;
}

std::vector<fs::path> expandGlob(const std::string& pattern) {
    glob_t matches{};
    std::vector<fs::path> out;
    // With flags 0, glob() returns its matches sorted by name. No match or an error leaves the
    // list empty.
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
            std::error_code ec;
            // Directories that match the pattern are dropped.
            if (fs::is_regular_file(matches.gl_pathv[i], ec)) out.emplace_back(matches.gl_pathv[i]);
        }
    }
    ::globfree(&matches);
    return out;
}

std::vector<fs::path> listFolder(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        // Only regular files with a picture extension are taken. Subfolders are not entered.
        if (it->is_regular_file(fileError) && isPictureName(it->path())) out.push_back(it->path());
    }
    // Sorting by path puts "img10.png" before "img2.png".
    std::sort(out.begin(), out.end());
    return out;
}

bool readWhole(const fs::path& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::error_code ec;
    // The size is checked before anything is read, so a file over 256 MiB (256 << 20 bytes) is
    // refused without being loaded.
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read " + path.string() + ": " + ec.message();
        return false;
    }
    if (size > kLargestPicture) {
        error = "the picture " + path.string() + " is too large";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized to the file exactly. A read that stops short fails the whole load.
    bytes.resize(std::size_t(size));
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

std::string clipped(std::string text, std::size_t most) {
    if (text.size() > most) text.resize(most);
    return text;
}

} // namespace

// Only stores the name. The file system is first touched in openMedia.
FolderSource::FolderSource(std::string pathOrPattern) : mName(std::move(pathOrPattern)) {}

FolderSource::~FolderSource() { close(); }

bool FolderSource::isPattern(const std::string& name) {
    Conversion c;
    // Applies the same tests openMedia uses after its folder check: "img%03d.png" and "*.jpg" are
    // patterns, while "100%%.png" is not.
    return numberConversion(name, c) || hasGlobCharacters(name);
}

SourceKind FolderSource::kind() const { return SourceKind::Folder; }

std::string FolderSource::uri() const { return mName; }

std::string FolderSource::name() const {
    fs::path p(mName);
    // A path ending in a separator has no file name, so "shots/" falls back to "shots" and gives
    // "Pictures shots".
    if (!p.has_filename()) p = p.parent_path();
    // Cut to at most 79 bytes.
    return clipped("Pictures " + p.filename().string(), 79);
}

// Names the libavcodec the program was built against, cut to at most 39 bytes.
std::string FolderSource::version() const { return clipped("libavcodec " LIBAVCODEC_IDENT, 39); }

const std::vector<fs::path>& FolderSource::pictures() const { return mPictures; }

const std::vector<fs::path>& FolderSource::skipped() const { return mSkipped; }

std::vector<uint32_t> FolderSource::intervalChoices() const {
    std::vector<uint32_t> choices;
    // Integer microseconds per picture: 60 gives 16666, 30 gives 33333 and 1 gives 1000000.
    for (int rate : {60, 50, 30, 25, 20, 15, 10, 5, 2, 1}) choices.push_back(uint32_t(1000000 / rate));
    return choices;
}

std::vector<SourceControl> FolderSource::controls() const {
    std::vector<SourceControl> list = PlayedSource::controls();
    SourceControl rate;
    rate.id = "rate";
    rate.name = "Pictures a second";
    rate.type = SourceControl::Type::Integer;
    rate.minimum = 1;
    rate.maximum = 1000;
    rate.defaultValue = 1000000 / kDefaultInterval;
    // Before any interval is set, the default of 100000 µs is shown.
    const uint32_t interval = microSecPerFrame() ? microSecPerFrame() : kDefaultInterval;
    // Rounds to the nearest whole rate: an interval of 33333 µs gives (1000000 + 16666) / 33333 =
    // 30.
    rate.value = (1000000 + interval / 2) / interval;
    list.push_back(rate);
    return list;
}

bool FolderSource::setControl(const std::string& id, int64_t value) {
    // The range test runs before the division, so a value of 0 never divides. A rate of 3 becomes
    // 333333 µs per picture.
    if (id == "rate") return value >= 1 && value <= 1000 && setMicroSecPerFrame(uint32_t(1000000 / value));
    return PlayedSource::setControl(id, value);
}

bool FolderSource::load(std::size_t index, std::string& error) {
    // The decoder reads straight from mBytes, so mBytes holds this picture's file until the next
    // load or closeMedia.
    if (!readWhole(mPictures[index], mBytes, error)) return false;
    MediaDecoder::Options options;
    // Pictures only: a file that is really a playlist or a video is refused.
    options.formatOptions["format_whitelist"] =
        "bmp_pipe,png_pipe,jpeg_pipe,jpegls_pipe,tiff_pipe,webp_pipe,pgm_pipe,ppm_pipe,pam_pipe,pbm_pipe,pgmyuv_pipe";
    // Only slice threads are used for a single picture.
    options.frameThreads = false;
    // Lets a slow open or read of a picture stop when the source is interrupted.
    options.interrupted = [this] { return interrupted(); };
    // Only the first picture of each file is decoded. It waits in the decoder for convertPicture.
    if (!mDecoder.openMemory(mBytes, options) || mDecoder.next() != MediaDecoder::Step::Picture) {
        error = "cannot read the picture " + mPictures[index].string() + ": " +
                (mDecoder.errorText().empty() ? "no picture in it" : mDecoder.errorText());
        mDecoder.close();
        return false;
    }
    return true;
}

// Each open starts the list, the skipped list and the position afresh.
bool FolderSource::openMedia(Media& media, std::string& error) {
    mPictures.clear();
    mSkipped.clear();
    mNext = 0;
    std::error_code ec;
    Conversion c;
    // The folder test comes first, so an existing folder whose name holds '*' or "%d" is listed as
    // a folder, not expanded.
    if (fs::is_directory(mName, ec)) {
        mPictures = listFolder(mName);
        if (mPictures.empty()) {
            error = "no pictures (BMP, PNG, JPEG) in the folder " + mName;
            return false;
        }
    } else if (numberConversion(mName, c)) {
        // A name with both a %d conversion and glob characters is treated as numbered.
        mPictures = expandNumbered(mName, c);
    } else if (hasGlobCharacters(mName)) {
        mPictures = expandGlob(mName);
    } else {
        error = "no such folder: " + mName;
        return false;
    }
    if (mPictures.empty()) {
        error = "no pictures match " + mName;
        return false;
    }
    // The first picture that can be read sets the size.
    std::size_t first = 0;
    std::string firstError;
    // Tries each picture in order until one loads. firstError ends up holding the message of the
    // last one that failed.
    while (first < mPictures.size() && !load(first, firstError)) {
        // An interrupt stops the search instead of marking every remaining picture as skipped.
        if (interrupted()) {
            error = "interrupted";
            return false;
        }
        mSkipped.push_back(mPictures[first]);
        ++first;
    }
    // No picture in the list could be read.
    if (first == mPictures.size()) {
        error = firstError;
        return false;
    }
    // Cleared because nextPicture starts again from picture 0 and records these same failures when
    // it reaches them.
    mSkipped.clear();
    media.width = mDecoder.width();
    media.height = mDecoder.height();
    // The media starts at ten pictures a second. Its frame count and duration follow from the
    // number of files, for example 25 files give 2500000 µs.
    media.microSecPerFrame = kDefaultInterval;
    media.frameCount = int64_t(mPictures.size());
    media.duration = std::chrono::microseconds(int64_t(mPictures.size()) * kDefaultInterval);
    media.native = NativePixelFormat::Other;
    // The size is all that was needed here. nextPicture opens the decoder again for each picture.
    mDecoder.close();
    return true;
}

void FolderSource::closeMedia() {
    mDecoder.close();
    mBytes.clear();
    // Gives back the memory of the last picture's file.
    mBytes.shrink_to_fit();
}

MediaDecoder::Step FolderSource::nextPicture(std::chrono::microseconds& time, std::string& error) {
    while (mNext < mPictures.size()) {
        // mNext moves past a picture whether or not it loads, so a failed picture is tried only
        // once per pass.
        const std::size_t index = mNext++;
        std::string why;
        if (load(index, why)) {
            // The time follows the picture's place in the list, so a skipped picture leaves a gap.
            // Index 3 at 100000 µs gives 300000 µs.
            time = std::chrono::microseconds(int64_t(index) * int64_t(microSecPerFrame()));
            return MediaDecoder::Step::Picture;
        }
        if (interrupted()) {
            error = "interrupted";
            return MediaDecoder::Step::Error;
        }
        // One unreadable picture does not end the show.
        if (std::find(mSkipped.begin(), mSkipped.end(), mPictures[index]) == mSkipped.end())
            mSkipped.push_back(mPictures[index]);
    }
    return MediaDecoder::Step::End;
}

bool FolderSource::convertPicture(uint8_t* dst, const SourceFormat& format, std::string& error) {
    // Scales the loaded picture to the requested width and height, so pictures of other sizes fill
    // the same frame.
    if (mDecoder.convert(dst, format.width, format.height, format.bitsPerPixel)) return true;
    error = "cannot convert a picture of " + mName + ": " + mDecoder.errorText();
    return false;
}

bool FolderSource::seekMedia(std::chrono::microseconds time, std::string& error) {
    const int64_t step = microSecPerFrame();
    // Rounds up to the next picture: 150000 µs at 100000 µs per picture gives (150000 + 99999) /
    // 100000 = 2. A zero interval always seeks to the first picture.
    const int64_t index = step > 0 ? (time.count() + step - 1) / step : 0;
    // An index equal to the number of pictures is allowed, and the next nextPicture then returns
    // End. A time of -200000 µs gives -1 and fails.
    if (index < 0 || index > int64_t(mPictures.size())) {
        error = "no picture at that time";
        return false;
    }
    mNext = std::size_t(index);
    return true;
}

} // namespace tyrCamControls
