// Times each image operation next to the OpenCV operation that does the same
// work on the same pixels, in one process and one run. Every benchmark is
// named "<operation>/<case>/ours" or "<operation>/<case>/opencv" so that
// scripts/bench can pair them up.
//
// Operations that change their image in place get a fresh copy of the input
// before every iteration; only the operation itself is timed (manual timing),
// and the OpenCV side is given the same treatment.
//
// Sides: "ours" runs at the library's default thread count (large images
// split over all processors), "ours-<n>t" with SetNumThreads(n); "opencv" runs
// with cv::setNumThreads(1), "opencv-mt" at OpenCV's default thread count.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/view/QtDrawingSurface.h"
#include <tyr/DeviceContext.h>
#include <tyr/NumThreads.h>
#include <tyr/ctyrImage.h>

#if TYR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#if TYR_BENCH_CAPTURE
#include "capture/sources/FormatMemory.h"
#include "capture/sources/TestPatternSource.h"
#include <tyr/tyrCamora.h>
#endif

using tyrImaging::ctyrImage;

namespace {

// Threaded operations are timed by the wall clock: the processor time of the
// calling thread would leave out the other threads' share, the process's
// would count the same work on several threads as longer. Repetitions run in
// random interleaved order, so a change of load on the shared machine hits
// both sides of a pair alike.
double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Size {
    int w, h;
    std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};

const Size kVga{640, 480};
const Size kHd{1280, 720};
const Size kFullHd{1920, 1080};
const Size kSizes[] = {kVga, kHd, kFullHd};

// The thread counts of the scaling rows.
const int kScalingThreads[] = {1, 2, 3, 4};

// A deterministic textured scene: smooth shading, a few edges and mild noise,
// so that search, filters and histograms see the spread of values a camera
// gives. `seed` changes only the noise.
uint8_t scene(int x, int y, int channel, std::mt19937& rng) {
    std::uniform_int_distribution<int> noise(-6, 6);
    double v = 110 + 50 * std::sin(x / (13.0 + 3 * channel)) * std::cos(y / 17.0) + 30 * std::sin((x + 2 * y) / 29.0);
    if (((x / 40) + (y / 40)) % 5 == 0) v += 45;
    if ((x - 300) * (x - 300) + (y - 200) * (y - 200) < 2500) v = 230 - channel * 40;
    const int q = static_cast<int>(v) + noise(rng);
    return static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

// Rows of an 8- or 24-bit image, bottom row first, padded to 4 bytes.
struct Raw {
    int w = 0, h = 0, bits = 8;
    int stride = 0;
    std::vector<uint8_t> bytes;
};

Raw makeRaw(Size s, int bits, unsigned seed, bool flat = false) {
    Raw r;
    r.w = s.w;
    r.h = s.h;
    r.bits = bits;
    r.stride = ctyrImage::BytesPerRow(s.w, bits);
    r.bytes.assign(std::size_t(r.stride) * s.h, 0);
    std::mt19937 rng(seed);
    const int channels = bits / 8;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            for (int c = 0; c < channels; ++c)
                r.bytes[std::size_t(y) * r.stride + x * channels + c] = flat ? 97 : scene(x, y, c, rng);
    return r;
}

tyr::Variant greyPalette() {
    std::vector<uint8_t> p(1024);
    for (int i = 0; i < 256; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = static_cast<uint8_t>(i);
    return tyr::Variant(tyr::SafeArray::fromBytes(p));
}

tyr::Variant asArray(const Raw& r) { return tyr::Variant(tyr::SafeArray::fromBytes(r.bytes)); }

std::shared_ptr<ctyrImage> load(const Raw& r) {
    auto img = std::make_shared<ctyrImage>();
    if (!img->IntializeFromRawData(asArray(r), r.h, r.w, r.bits, r.bits <= 8 ? greyPalette() : tyr::Variant()))
        throw std::runtime_error("bench image refused: " + img->LastErrorString);
    return img;
}

Raw cut(const Raw& from, int x0, int y0, int w, int h) {
    Raw t;
    t.w = w;
    t.h = h;
    t.bits = 8;
    t.stride = ctyrImage::BytesPerRow(w, 8);
    t.bytes.assign(std::size_t(t.stride) * h, 0);
    for (int y = 0; y < h; ++y)
        std::memcpy(&t.bytes[std::size_t(y) * t.stride], &from.bytes[std::size_t(y0 + y) * from.stride + x0], w);
    return t;
}

#if TYR_BENCH_OPENCV
// The same rows as an OpenCV matrix (its own copy; row order does not matter
// to any of the peers).
cv::Mat asMat(const Raw& r) {
    cv::Mat m(r.h, r.w, r.bits == 8 ? CV_8UC1 : CV_8UC3);
    for (int y = 0; y < r.h; ++y)
        std::memcpy(m.ptr(y), &r.bytes[std::size_t(y) * r.stride], std::size_t(r.w) * (r.bits / 8));
    return m;
}
#endif

using Body = std::function<void(benchmark::State&)>;

benchmark::internal::Benchmark* addOne(const std::string& name, Body body, bool manual) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& st) { body(st); });
    b->Unit(benchmark::kMicrosecond);
    if (manual) b->UseManualTime();
    return b;
}

// Runs f with our thread count set to n, then back at the default.
template <class F>
void withOurThreads(int n, F f) {
    tyrImaging::SetNumThreads(n);
    f();
    tyrImaging::SetNumThreads(-1);
}

// The size where our one-thread column and the scaling rows are measured.
// (A plain frame copy runs on one thread at any setting.)
bool threadedSize(const std::string& name) {
    return name.find("/1920x1080") != std::string::npos && !name.starts_with("Frame copy/");
}

// Registers a side. "opencv" also runs at OpenCV's default thread count
// ("opencv-mt"); at 1920x1080 "ours" also runs on one thread ("ours-1t"),
// and with `scaling` at every count of kScalingThreads ("ours-<n>t").
benchmark::internal::Benchmark* add(const std::string& name, Body body, bool manual = false, bool scaling = false) {
    const bool ours = name.ends_with("/ours");
    const bool opencv = name.ends_with("/opencv");
    auto* b = addOne(
        name,
        [body, opencv](benchmark::State& st) {
#if TYR_BENCH_OPENCV
            if (opencv) cv::setNumThreads(1);
#endif
            (void)opencv;
            body(st);
        },
        manual);
    const std::string stem = name.substr(0, name.rfind('/') + 1);
    if (ours && threadedSize(name)) {
        for (int n : kScalingThreads) {
            if (n != 1 && !scaling) continue;
            addOne(
                stem + "ours-" + std::to_string(n) + "t",
                [body, n](benchmark::State& st) { withOurThreads(n, [&] { body(st); }); }, manual);
        }
    }
#if TYR_BENCH_OPENCV
    if (opencv)
        addOne(
            stem + "opencv-mt",
            [body](benchmark::State& st) {
                cv::setNumThreads(-1);
                body(st);
                cv::setNumThreads(1);
            },
            manual);
#endif
    return b;
}

// Runs `prepare` untimed and `op` timed, once per iteration.
template <class Prepare, class Op>
void timedInPlace(benchmark::State& st, Prepare prepare, Op op) {
    for (auto _ : st) {
        prepare();
        const double t0 = wallSeconds();
        op();
        st.SetIterationTime(wallSeconds() - t0);
    }
}

// Our search and OpenCV's over the same picture and template.
void addFindPair(const std::string& base, const Raw& picture, const Raw& tpl, bool scaling = false) {
    auto img = load(picture);
    auto t = load(tpl);
    add(
        base + "/ours",
        [img, t](benchmark::State& st) {
            int32_t mse = 0, x = 0, y = 0;
            for (auto _ : st) {
                img->FindImage(t, mse, x, y);
                benchmark::DoNotOptimize(mse);
            }
            st.SetLabel("at " + std::to_string(x) + "," + std::to_string(y) + " mse " + std::to_string(mse));
        },
        false, scaling);
#if TYR_BENCH_OPENCV
    const cv::Mat m = asMat(picture), mt = asMat(tpl);
    add(base + "/opencv", [m, mt](benchmark::State& st) {
        cv::Mat result;
        double minVal = 0;
        cv::Point at;
        for (auto _ : st) {
            cv::matchTemplate(m, mt, result, cv::TM_SQDIFF);
            cv::minMaxLoc(result, &minVal, nullptr, &at, nullptr);
            benchmark::DoNotOptimize(minVal);
        }
    });
#endif
}

void registerFindImage() {
    for (Size s : kSizes) {
        const Raw scene1 = makeRaw(s, 8, 1);
        const Raw scene2 = makeRaw(s, 8, 2); // same picture, other noise
        for (int side : {8, 16, 32, 64, 96}) {
            // The template comes from another frame of the same scene, a bit
            // right of and above the middle, as the find-image example uses it.
            addFindPair("FindImage/" + s.name() + " tpl " + std::to_string(side), scene1,
                        cut(scene2, s.w * 3 / 5, s.h * 11 / 20, side, side), side == 32);
        }
    }
    // A featureless picture: every placement scores the same and nothing can
    // be ruled out early.
    for (Size s : kSizes) {
        const Raw flat = makeRaw(s, 8, 1, true), scene2 = makeRaw(s, 8, 2);
        for (int side : {16, 96})
            addFindPair("FindImage/" + s.name() + " flat tpl " + std::to_string(side), flat,
                        cut(scene2, 200, 200, side, side));
    }
}

// Reloads `img` from `raw` (one copy of the rows, as a new frame would arrive).
void reload(ctyrImage& img, const Raw& raw, const tyr::Variant& data, const tyr::Variant& palette) {
    img.IntializeFromRawData(data, raw.h, raw.w, raw.bits, palette);
}

void registerConvolution() {
    struct MaskCase {
        const char* name;
        tyrImaging::tyrIMGConvolutionMaskType type;
        int k[3][3]; // as seen on the image, top line first
        double scale;
    };
    const MaskCase masks[] = {
        {"edge", tyrImaging::tyrIMGCTEdgeDection3x3Mask, {{-1, 0, -1}, {0, 4, 0}, {-1, 0, -1}}, 1.0},
        {"lowpass", tyrImaging::tyrIMGCTLowPass3x3Mask, {{0, 1, 0}, {1, 2, 1}, {0, 1, 0}}, 1.0 / 6.0},
        {"highpass", tyrImaging::tyrIMGCTHighPass3x3Mask, {{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1.0},
        {"custom", tyrImaging::tyrIMGCTCustomMask, {{1, 2, 1}, {0, 0, 0}, {-1, -2, -1}}, 1.0},
    };
    for (Size s : kSizes) {
        const Raw raw = makeRaw(s, 8, 1);
        for (const MaskCase& mc : masks) {
            for (bool threshold : {false, true}) {
                const std::string base =
                    std::string("Convolution ") + mc.name + (threshold ? " threshold" : " clamp") + "/" + s.name();
                auto img = load(raw);
                img->ConvolutionMaskType(mc.type);
                if (mc.type == tyrImaging::tyrIMGCTCustomMask) {
                    tyr::SafeArray m(tyr::VarType::Long, {tyr::Bound{1, 3}, tyr::Bound{1, 3}});
                    for (int32_t i = 1; i <= 3; ++i)
                        for (int32_t j = 1; j <= 3; ++j) m.set({i, j}, tyr::Variant(int32_t(mc.k[3 - j][i - 1])));
                    img->CustomConvolutionMask(tyr::Variant(std::move(m)));
                }
                const tyr::Variant data = asArray(raw), palette = greyPalette();
                add(
                    base + "/ours",
                    [img, raw, data, palette, threshold](benchmark::State& st) {
                        timedInPlace(
                            st, [&] { reload(*img, raw, data, palette); }, [&] { img->Convolution(threshold); });
                    },
                    true,
                    (mc.type == tyrImaging::tyrIMGCTEdgeDection3x3Mask ||
                     mc.type == tyrImaging::tyrIMGCTLowPass3x3Mask) &&
                        !threshold);
#if TYR_BENCH_OPENCV
                const cv::Mat src = asMat(raw);
                // OpenCV's rows run top-down while ours run bottom-up: the
                // picture is flipped, so flip the kernel too.
                cv::Mat kernel(3, 3, CV_32F);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) kernel.at<float>(r, c) = float(mc.k[2 - r][c] * mc.scale);
                const int thresholdValue = 127;
                add(
                    base + "/opencv",
                    [src, kernel, threshold, thresholdValue](benchmark::State& st) {
                        cv::Mat frame = src.clone(), dst(src.size(), CV_8U), sums(src.size(), CV_16S);
                        timedInPlace(
                            st, [&] { src.copyTo(frame); },
                            [&] {
                                if (threshold) {
                                    cv::filter2D(frame, sums, CV_16S, kernel);
                                    cv::compare(sums, thresholdValue, dst, cv::CMP_GT);
                                } else {
                                    cv::filter2D(frame, dst, CV_8U, kernel);
                                }
                            });
                    },
                    true);
#endif
            }
        }
    }
}

void registerHistogramFamily() {
    for (Size s : kSizes) {
        const Raw raw = makeRaw(s, 8, 1);
        const tyr::Variant data = asArray(raw), palette = greyPalette();
        {
            auto img = load(raw);
            add(
                "Histogram/" + s.name() + "/ours",
                [img](benchmark::State& st) {
                    tyr::Variant h;
                    for (auto _ : st) {
                        img->Histogram(h);
                        benchmark::DoNotOptimize(h);
                    }
                },
                false, true);
        }
        {
            auto img = load(raw);
            add(
                "ThresholdImage/" + s.name() + "/ours",
                [img, raw, data, palette](benchmark::State& st) {
                    timedInPlace(
                        st, [&] { reload(*img, raw, data, palette); }, [&] { img->ThresholdImage(); });
                },
                true);
            auto img2 = load(raw);
            add(
                "HistogramSegmentation/" + s.name() + "/ours",
                [img2, raw, data, palette](benchmark::State& st) {
                    timedInPlace(
                        st, [&] { reload(*img2, raw, data, palette); },
                        [&] { img2->HistogramSegmentation(false, 80, 170); });
                },
                true);
        }
#if TYR_BENCH_OPENCV
        const cv::Mat src = asMat(raw);
        add("Histogram/" + s.name() + "/opencv", [src](benchmark::State& st) {
            cv::Mat hist;
            const int channels[] = {0};
            const int bins[] = {256};
            const float range[] = {0, 256};
            const float* ranges[] = {range};
            for (auto _ : st) {
                cv::calcHist(&src, 1, channels, cv::Mat(), hist, 1, bins, ranges);
                benchmark::DoNotOptimize(hist.data);
            }
        });
        add(
            "ThresholdImage/" + s.name() + "/opencv",
            [src](benchmark::State& st) {
                cv::Mat work = src.clone();
                // p >= 127 becomes 255: the same as p > 126.
                timedInPlace(
                    st, [&] { src.copyTo(work); }, [&] { cv::threshold(work, work, 126, 255, cv::THRESH_BINARY); });
            },
            true);
        add(
            "HistogramSegmentation/" + s.name() + "/opencv",
            [src](benchmark::State& st) {
                cv::Mat work = src.clone(), mask(src.size(), CV_8U);
                timedInPlace(
                    st, [&] { src.copyTo(work); },
                    [&] {
                        cv::inRange(work, 80, 170, mask);
                        cv::bitwise_and(work, mask, work);
                    });
            },
            true);
#endif
    }
}

void registerColour() {
    struct Rule {
        const char* name;
        tyrImaging::tyrImgConvertColor plane;
        int cvCode;
    };
#if TYR_BENCH_OPENCV
    const Rule rules[] = {{"luminance", tyrImaging::tyrImgConvertGrayLuminance, cv::COLOR_BGR2GRAY},
                          {"hue", tyrImaging::tyrImgConvertHue, cv::COLOR_BGR2HSV},
                          {"saturation", tyrImaging::tyrImgConvertSaturation, cv::COLOR_BGR2HSV}};
#else
    const Rule rules[] = {{"luminance", tyrImaging::tyrImgConvertGrayLuminance, 0},
                          {"hue", tyrImaging::tyrImgConvertHue, 0},
                          {"saturation", tyrImaging::tyrImgConvertSaturation, 0}};
#endif
    for (Size s : kSizes) {
        const Raw raw = makeRaw(s, 24, 1);
        const tyr::Variant data = asArray(raw);
        for (const Rule& rule : rules) {
            const std::string base = std::string("ConvertTo256Colors ") + rule.name + "/" + s.name();
            auto img = load(raw);
            const auto plane = rule.plane;
            add(
                base + "/ours",
                [img, raw, data, plane](benchmark::State& st) {
                    timedInPlace(
                        st, [&] { reload(*img, raw, data, tyr::Variant()); }, [&] { img->ConvertTo256Colors(plane); });
                },
                true);
#if TYR_BENCH_OPENCV
            const cv::Mat src = asMat(raw);
            const int code = rule.cvCode;
            add(
                base + "/opencv",
                [src, code](benchmark::State& st) {
                    cv::Mat frame = src.clone(), dst(src.size(), code == cv::COLOR_BGR2GRAY ? CV_8UC1 : CV_8UC3);
                    timedInPlace(
                        st, [&] { src.copyTo(frame); }, [&] { cv::cvtColor(frame, dst, code); });
                },
                true);
#endif
        }
    }
}

// A host's frame in its own plain buffer made grey. In one call ours reads the
// caller's rows and writes only the grey ones into the image, and OpenCV
// converts a matrix that wraps the same buffer. In two calls ours copies the
// frame into the image (LoadFromBuffer) and reduces it there
// (ConvertTo256Colors), and OpenCV likewise copies the frame into a matrix of
// its own before converting it: the same two steps on both sides.
void registerBufferToGrey() {
    for (Size s : {kVga, kHd}) {
        const Raw raw = makeRaw(s, 24, 1);
        for (bool oneCall : {true, false}) {
            const std::string base =
                std::string(oneCall ? "Frame from buffer to grey" : "Frame from buffer to grey, copy then convert") +
                "/" + s.name();
            add(base + "/ours", [raw, oneCall](benchmark::State& st) {
                ctyrImage img;
                for (auto _ : st) {
                    if (oneCall) {
                        img.LoadFromBufferTo256Colors(raw.bytes, raw.h, raw.w);
                    } else {
                        img.LoadFromBuffer(raw.bytes, raw.h, raw.w, 24);
                        img.ConvertTo256Colors(tyrImaging::tyrImgConvertGrayLuminance);
                    }
                }
                benchmark::DoNotOptimize(img.ImageRows().data());
            });
#if TYR_BENCH_OPENCV
            add(base + "/opencv", [raw, oneCall](benchmark::State& st) {
                const cv::Mat frame(raw.h, raw.w, CV_8UC3, const_cast<uint8_t*>(raw.bytes.data()),
                                    std::size_t(raw.stride));
                cv::Mat own(raw.h, raw.w, CV_8UC3), grey(raw.h, raw.w, CV_8UC1);
                for (auto _ : st) {
                    if (oneCall) {
                        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
                    } else {
                        frame.copyTo(own);
                        cv::cvtColor(own, grey, cv::COLOR_BGR2GRAY);
                    }
                }
                benchmark::DoNotOptimize(grey.data);
            });
#endif
        }
    }
}

void registerCompare() {
    for (Size s : kSizes) {
        const Raw a = makeRaw(s, 8, 1), b = makeRaw(s, 8, 2);
        auto ia = load(a), ib = load(b);
        add("CompareImageByPixelAndReturnMSE/" + s.name() + "/ours", [ia, ib](benchmark::State& st) {
            double mse = 0;
            for (auto _ : st) {
                ia->CompareImageByPixelAndReturnMSE(ib, mse);
                benchmark::DoNotOptimize(mse);
            }
        });
#if TYR_BENCH_OPENCV
        const cv::Mat ma = asMat(a), mb = asMat(b);
        add("CompareImageByPixelAndReturnMSE/" + s.name() + "/opencv", [ma, mb](benchmark::State& st) {
            for (auto _ : st) {
                const double sum = cv::norm(ma, mb, cv::NORM_L2SQR);
                benchmark::DoNotOptimize(sum / double(ma.total()));
            }
        });
#endif
    }
}

void registerSampling() {
    for (Size s : {kVga, kHd}) {
        const Raw raw = makeRaw(s, 8, 1);
        auto img = load(raw);
        const int r = s.h / 2 - 10;
        const int cx = s.w / 2, cy = s.h / 2;
        add("DataArray circle/" + s.name() + "/ours", [img, cx, cy, r](benchmark::State& st) {
            tyr::Variant v;
            for (auto _ : st) {
                img->DataArray(tyrImaging::tyrImgROITCircle, cx - r, cy - r, cx + r, cy + r, v);
                benchmark::DoNotOptimize(v);
            }
        });
        add("DataArray line/" + s.name() + "/ours", [img, s](benchmark::State& st) {
            tyr::Variant v;
            for (auto _ : st) {
                img->DataArray(tyrImaging::tyrImgROITLine, 1, 1, s.w, s.h, v);
                benchmark::DoNotOptimize(v);
            }
        });
#if TYR_BENCH_OPENCV
        const cv::Mat m = asMat(raw);
        // Like ours, each call hands back a new array of the values.
        add("DataArray circle/" + s.name() + "/opencv", [m, cx, cy, r](benchmark::State& st) {
            for (auto _ : st) {
                std::vector<cv::Point> pts;
                cv::ellipse2Poly(cv::Point(cx, cy), cv::Size(r, r), 0, 0, 360, 1, pts);
                std::vector<int> values(pts.size());
                for (std::size_t i = 0; i < pts.size(); ++i) values[i] = m.at<uint8_t>(pts[i]);
                benchmark::DoNotOptimize(values.data());
            }
        });
        add("DataArray line/" + s.name() + "/opencv", [m](benchmark::State& st) {
            for (auto _ : st) {
                cv::LineIterator it(m, cv::Point(0, 0), cv::Point(m.cols - 1, m.rows - 1));
                std::vector<int> values(std::size_t(it.count));
                for (int i = 0; i < it.count; ++i, ++it) values[std::size_t(i)] = **it;
                benchmark::DoNotOptimize(values.data());
            }
        });
#endif
    }
}

#if TYR_BENCH_CAPTURE
// The test-pattern camera for the snapshot rows; streaming captures are timed
// by bench/capture_bench.cpp.
namespace capture_bench {

void useTestPattern(int width, int height) {
    // The first offered rate of a size is the fastest.
    for (const tyrCamControls::SourceFormat& f : tyrCamControls::sources::TestPatternSource().supportedFormats())
        if (f.width == width && f.height == height && f.bitsPerPixel == 24) {
            tyrCamControls::sources::FormatMemory::remember(0, tyrCamControls::sources::TestPatternSource::kName, f);
            return;
        }
}

} // namespace capture_bench
#endif

void registerFramePath() {
    // What one copy of a frame's bytes costs: the frame path below makes
    // several (docs/PERFORMANCE.md lists them).
    for (Size s : {Size{320, 240}, kVga, kFullHd}) {
        const Raw raw = makeRaw(s, 24, 1);
        add("Frame copy/" + s.name() + " 24-bit/ours", [raw](benchmark::State& st) {
            std::vector<uint8_t> to(raw.bytes.size());
            for (auto _ : st) {
                std::memcpy(to.data(), raw.bytes.data(), raw.bytes.size());
                benchmark::DoNotOptimize(to.data());
                benchmark::ClobberMemory();
            }
        });
    }
    for (Size s : {Size{320, 240}, kVga}) {
        const Raw raw = makeRaw(s, 24, 1);
        const tyr::Variant data = asArray(raw);
        add("Frame to view/" + s.name() + " 24-bit/ours", [raw, data](benchmark::State& st) {
            tyrImaging::QtDrawingSurface surface;
            surface.resize(raw.w + 40, raw.h + 40);
            surface.image(); // the backing exists before the first frame
            ctyrImage img;
            for (auto _ : st) {
                img.IntializeFromRawData(data, raw.h, raw.w, 24, tyr::Variant());
                img.DisplayImage(surface.hDC());
            }
        })->MeasureProcessCPUTime();
    }
#if TYR_BENCH_CAPTURE
    for (Size s : {Size{320, 240}, kVga}) {
        add("SnapShot test pattern/" + s.name() + " 24-bit/ours", [s](benchmark::State& st) {
            capture_bench::useTestPattern(s.w, s.h);
            tyrCamControls::tyrCamora cam;
            ctyrImage img;
            auto conn =
                cam.AcquiredVideo.connect([&](tyr::Variant& v, int32_t& h, int32_t& w, int32_t& bits,
                                              tyr::Variant& pal) { img.IntializeFromRawData(v, h, w, bits, pal); });
            cam.DriverOpen(true);
            for (auto _ : st) {
                if (!cam.SnapShot()) {
                    st.SkipWithError("SnapShot failed");
                    break;
                }
            }
            cam.DriverOpen(false);
        })->MeasureProcessCPUTime();
    }
#endif
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#if TYR_BENCH_OPENCV
    cv::setNumThreads(1);
    cv::setUseOptimized(true);
#endif
    registerFindImage();
    registerConvolution();
    registerHistogramFamily();
    registerColour();
    registerBufferToGrey();
    registerCompare();
    registerSampling();
    registerFramePath();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
