#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/Error.h"
#include "imaging/image/ctyrImage.h"
#include "imaging/image/kernels/Kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TYR_KERNELS_X86 1
#endif

namespace tyrImaging {

namespace {

constexpr const char* kOneImageNotSet = "The image data for one of these images is not set.";

// Sum of squared byte differences over n pixels, exact for any n. Chunks of
// 65536 pixels keep every 32-bit partial sum below 2^31; the chunks add up in
// 64 bits.
inline int64_t rowSquaredDifference(const uint8_t* a, const uint8_t* b, int64_t n) noexcept {
    constexpr int64_t kChunk = 65536;
    int64_t total = 0;
    while (n > 0) {
        const int64_t len = std::min(n, kChunk);
        int64_t i = 0;
        uint32_t acc = 0;
#if defined(__SSE2__)
        // Sixteen pixels a step: widen to 16 bits, subtract, and let madd square
        // and pair-add into 32-bit lanes (each lane gains at most 2 x 255^2 x 2).
        const __m128i zero = _mm_setzero_si128();
        __m128i lanes = zero;
        for (; i + 16 <= len; i += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
            const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
            lanes = _mm_add_epi32(lanes, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
        }
        alignas(16) uint32_t part[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(part), lanes);
        acc = part[0] + part[1] + part[2] + part[3];
#endif
        for (; i < len; ++i) {
            const int32_t d = int32_t(a[i]) - int32_t(b[i]);
            acc += static_cast<uint32_t>(d * d);
        }
        total += acc;
        a += len;
        b += len;
        n -= len;
    }
    return total;
}

#if TYR_KERNELS_X86
// The search with the same result as the plain scan, found faster.
//
// The result is the placement with the least (sum, scan index) among those
// whose sum is below the limit, so placements may be visited in any order as
// long as ties go to the lower index: a placement before the best so far wins
// with a sum <= best, one after it only with a sum < best.
//
// Lower bounds rule most placements out without summing them: for blocks b
// of the template (a grid of equal boxes) with pixel sums t_b, the image's
// sums s_b under them and n pixels each, the squared error is at least
// sum_b (t_b - s_b)^2 / n (Cauchy-Schwarz per block). The bounds are computed
// in float from exact integer block sums, with a margin far larger than their
// rounding error, so they only ever rule out placements that cannot win.
// The placement with the smallest bound is summed first, which usually gives
// a tight best at once; then every placement is visited in scan order, bound
// first, then its exact sum row by row, abandoned as soon as it cannot win.
class TemplateSearch {
public:
    TemplateSearch(const uint8_t* image, int64_t stride, int32_t W, int32_t H, const uint8_t* templ, int64_t tplStride,
                   int32_t w, int32_t h)
        : mImage(image), mStride(stride), mW(W), mTempl(templ), mTplStride(tplStride), mw(w), mh(h) {
        mGx = std::max(std::min(4, w), (w + 255) / 256);
        mGy = std::max(std::min(4, h), (h + 255) / 256);
        mbw = w / mGx;
        mbh = h / mGy;
        mBoxW = W - mbw + 1;
        mBoxH = H - mbh + 1;
        mPlacementsX = W - w + 1;
        mPlacementsY = H - h + 1;
        // Every float step of a bound (block count + 4 of them) may lose one
        // part in 2^24; a margin of twice that keeps the bound below the truth.
        mMargin = 1.0f - float(mGx * mGy + 4) * 0x1p-23f;
    }

    // Whether the bounds' working memory (four bytes per image pixel) is
    // reasonable for this image; otherwise the plain scan is used.
    static bool suits(int32_t W, int32_t H, int32_t w) {
        return w <= 32768 && int64_t(W) * H <= (int64_t(1) << 24);
    }

    __attribute__((target("avx2"))) void run(int64_t& best, int32_t& bestX0, int32_t& bestY0) {
        buildBlockSums();
        const int64_t limit = best;
        const std::size_t rowStride = std::size_t(mPlacementsX) + 8;
        std::vector<float>& bounds = scratch().bounds;
        bounds.resize(rowStride * std::size_t(mPlacementsY));
        // Every bound once, and the most promising placement (the first
        // with the least bound) to sum first.
        float leastBound = 0;
        int64_t first = -1;
        for (int32_t y0 = 0; y0 < mPlacementsY; ++y0) {
            float* row = bounds.data() + std::size_t(y0) * rowStride;
            rowBounds(y0, row);
            __m256 least = _mm256_loadu_ps(row);
            for (int32_t x0 = 8; x0 < mPlacementsX; x0 += 8) least = _mm256_min_ps(least, _mm256_loadu_ps(row + x0));
            __m128 m4 = _mm_min_ps(_mm256_castps256_ps128(least), _mm256_extractf128_ps(least, 1));
            m4 = _mm_min_ps(m4, _mm_movehl_ps(m4, m4));
            m4 = _mm_min_ss(m4, _mm_shuffle_ps(m4, m4, 1));
            const float rowLeast = _mm_cvtss_f32(m4);
            if (first < 0 || rowLeast < leastBound) {
                int32_t x0 = 0;
                while (row[x0] != rowLeast) ++x0;
                leastBound = rowLeast;
                first = int64_t(y0) * mPlacementsX + x0;
            }
        }
        int64_t bestIndex = -1; // -1: nothing recorded, the limit stands
        {
            const int32_t x0 = int32_t(first % mPlacementsX), y0 = int32_t(first / mPlacementsX);
            const int64_t sum = exactSum(x0, y0, limit - 1);
            if (sum < limit) {
                best = sum;
                bestIndex = first;
            }
        }
        const __m256 margin = _mm256_set1_ps(mMargin);
        for (int32_t y0 = 0; y0 < mPlacementsY; ++y0) {
            const float* row = bounds.data() + std::size_t(y0) * rowStride;
            const int64_t rowStart = int64_t(y0) * mPlacementsX;
            for (int32_t x0 = 0; x0 < mPlacementsX; x0 += 8) {
                const int32_t lanes = std::min(8, mPlacementsX - x0);
                // Highest sum that could still win anywhere in this group.
                const int64_t groupWin = rowStart + x0 < bestIndex ? best : best - 1;
                const __m256 lb = _mm256_mul_ps(_mm256_loadu_ps(row + x0), margin);
                unsigned open = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(lb, _mm256_set1_ps(float(groupWin)), _CMP_LE_OQ))) &
                                ((1u << lanes) - 1);
                while (open) {
                    const int k = __builtin_ctz(open);
                    open &= open - 1;
                    const int64_t index = rowStart + x0 + k;
                    if (index == bestIndex) continue;
                    const int64_t win = index < bestIndex ? best : best - 1;
                    if (win < 0) continue;
                    const int64_t sum = exactSum(x0 + k, y0, win);
                    if (sum <= win) {
                        best = sum;
                        bestIndex = index;
                    }
                }
            }
        }
        if (bestIndex >= 0) {
            bestX0 = int32_t(bestIndex % mPlacementsX);
            bestY0 = int32_t(bestIndex / mPlacementsX);
        }
        // Frames up to full HD keep their working memory for the next call;
        // anything larger gives it back.
        Scratch& kept = scratch();
        if ((kept.bounds.capacity() + kept.boxes.capacity()) * sizeof(float) > (std::size_t(32) << 20)) kept = Scratch();
    }

private:
    struct Scratch {
        std::vector<float> boxes; // block sums under every block position of the image
        std::vector<float> bounds; // rows of placements' bounds, 8 spare lanes each
        std::vector<int32_t> columns;
    };
    // Reused by the calls of one thread, so a search in a frame loop does not
    // fault in fresh pages every time.
    static Scratch& scratch() {
        static thread_local Scratch s;
        return s;
    }

    // Exact sum at (x0, y0), abandoned (returning something above `win`) as
    // soon as the rows summed so far exceed `win`. Rows add up in vector lanes
    // and are checked every few rows (at most 8, so no lane can overflow).
    __attribute__((target("avx2"))) int64_t exactSum(int32_t x0, int32_t y0, int64_t win) const {
        const uint8_t* at = mImage + y0 * mStride + x0;
        const __m256i zero = _mm256_setzero_si256();
        const int32_t rowsPerCheck = mw <= 32 ? 4 : (mw <= 128 ? 2 : 1);
        int64_t total = 0;
        for (int32_t y = 0; y < mh;) {
            __m256i acc = zero;
            uint32_t tail = 0;
            for (const int32_t stop = std::min(mh, y + rowsPerCheck); y < stop; ++y) {
                const uint8_t* a = at + y * mStride;
                const uint8_t* b = mTempl + y * mTplStride;
                int32_t i = 0;
                for (; i + 32 <= mw; i += 32) {
                    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
                    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
                    const __m256i lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero));
                    const __m256i hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero));
                    acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
                }
                if (i + 16 <= mw) {
                    const __m256i d = _mm256_sub_epi16(
                        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))),
                        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
                    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
                    i += 16;
                }
                if (i + 8 <= mw) {
                    const __m128i d =
                        _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i))),
                                      _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i))));
                    acc = _mm256_add_epi32(acc, _mm256_zextsi128_si256(_mm_madd_epi16(d, d)));
                    i += 8;
                }
                for (; i < mw; ++i) {
                    const int32_t d = int32_t(a[i]) - int32_t(b[i]);
                    tail += static_cast<uint32_t>(d * d);
                }
            }
            __m128i acc4 = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
            acc4 = _mm_add_epi32(acc4, _mm_shuffle_epi32(acc4, 0x4E));
            acc4 = _mm_add_epi32(acc4, _mm_shuffle_epi32(acc4, 0xB1));
            total += int64_t(static_cast<uint32_t>(_mm_cvtsi128_si32(acc4))) + tail;
            if (total > win) return total;
        }
        return total;
    }

    __attribute__((target("avx2"))) void buildBlockSums() {
        Scratch& s = scratch();
        s.boxes.resize(std::size_t(mBoxW) * std::size_t(mBoxH));
        s.columns.assign(std::size_t(mW), 0);
        int32_t* col = s.columns.data();
        for (int32_t y = 0; y < mbh; ++y)
            for (int32_t x = 0; x < mW; ++x) col[x] += mImage[y * mStride + x];
        for (int32_t y = 0; y < mBoxH; ++y) {
            if (y > 0)
                for (int32_t x = 0; x < mW; ++x)
                    col[x] += int32_t(mImage[(y + mbh - 1) * mStride + x]) - mImage[(y - 1) * mStride + x];
            float* out = s.boxes.data() + std::size_t(y) * mBoxW;
            int32_t run = 0;
            for (int32_t x = 0; x < mbw; ++x) run += col[x];
            out[0] = float(run);
            for (int32_t x = 1; x < mBoxW; ++x) {
                run += col[x + mbw - 1] - col[x - 1];
                out[x] = float(run);
            }
        }
        mTplBlocks.assign(std::size_t(mGx) * mGy, 0.0f);
        for (int32_t j = 0; j < mGy; ++j)
            for (int32_t i = 0; i < mGx; ++i) {
                int64_t sum = 0;
                for (int32_t y = j * mbh; y < (j + 1) * mbh; ++y)
                    for (int32_t x = i * mbw; x < (i + 1) * mbw; ++x) sum += mTempl[y * mTplStride + x];
                mTplBlocks[std::size_t(j * mGx + i)] = float(sum);
            }
    }

    // Bounds of the placements of row y0 (eight at a time; the array has room
    // for the last group's spare lanes).
    __attribute__((target("avx2"))) void rowBounds(int32_t y0, float* out) const {
        const float* boxes = scratch().boxes.data();
        const __m256 perPixel = _mm256_set1_ps(1.0f / float(mbw * mbh));
        int32_t x0 = 0;
        for (; x0 + 8 <= mPlacementsX; x0 += 8) {
            __m256 acc = _mm256_setzero_ps();
            for (int32_t j = 0; j < mGy; ++j) {
                const float* row = boxes + std::size_t(y0 + j * mbh) * mBoxW + x0;
                for (int32_t i = 0; i < mGx; ++i) {
                    const __m256 d = _mm256_sub_ps(_mm256_set1_ps(mTplBlocks[std::size_t(j * mGx + i)]),
                                                   _mm256_loadu_ps(row + i * mbw));
                    acc = _mm256_add_ps(acc, _mm256_mul_ps(d, d));
                }
            }
            _mm256_storeu_ps(out + x0, _mm256_mul_ps(acc, perPixel));
        }
        for (; x0 < mPlacementsX; ++x0) {
            float acc = 0;
            for (int32_t j = 0; j < mGy; ++j) {
                const float* row = boxes + std::size_t(y0 + j * mbh) * mBoxW + x0;
                for (int32_t i = 0; i < mGx; ++i) {
                    const float d = mTplBlocks[std::size_t(j * mGx + i)] - row[i * mbw];
                    acc += d * d;
                }
            }
            out[x0] = acc * (1.0f / float(mbw * mbh));
        }
        // Spare lanes never win the least bound and are masked off in the scan.
        for (int32_t k = 0; k < 8; ++k) out[mPlacementsX + k] = std::numeric_limits<float>::infinity();
    }

    const uint8_t* mImage;
    int64_t mStride;
    int32_t mW;
    const uint8_t* mTempl;
    int64_t mTplStride;
    int32_t mw, mh;
    int32_t mGx = 1, mGy = 1, mbw = 1, mbh = 1;
    int32_t mBoxW = 0, mBoxH = 0, mPlacementsX = 0, mPlacementsY = 0;
    float mMargin = 1.0f;
    std::vector<float> mTplBlocks;
};
#endif

} // namespace

bool ctyrImage::CompareImageByPixelAndReturnMSE(const std::shared_ptr<ctyrImage>& Img2, double& MSE, int32_t XOffset,
                                                int32_t YOffset) {
    ctyrImage& other = tyr::deref(Img2);
    // Both checks run so that each image keeps its own validity message.
    const bool thisValid = HasImageData();
    const bool otherValid = other.HasImageData();
    if (!thisValid || !otherValid) {
        LastErrorString = kOneImageNotSet;
        return false;
    }
    if (other.mBitsPerPixel != 8 || mBitsPerPixel != 8) {
        LastErrorString = "CompareImageByPixelAndReturnMSE only accepts images with 256 colors (8 bits per pixel).";
        return false;
    }
    // A negative offset would place part of the other image before this one's
    // first column or row, just as a large one places it past the last.
    if (XOffset < 0 || int64_t(other.mImageWidth) + XOffset > mImageWidth || YOffset < 0 ||
        int64_t(other.mImageHeight) + YOffset > mImageHeight) {
        LastErrorString = "Images with offset exceed available image area.";
        return false;
    }

    const int64_t stride = RowBytes(mImageWidth, 8);
    const int64_t otherStride = RowBytes(other.mImageWidth, 8);
    const uint8_t* mine = pixels() + YOffset * stride + XOffset;
    const uint8_t* theirs = other.pixels();
    // 64-bit sum: a 32-bit one overflows beyond 33025 pixels that differ fully.
    int64_t sum = 0;
    for (int32_t y = 0; y < other.mImageHeight; ++y)
        sum += rowSquaredDifference(mine + y * stride, theirs + y * otherStride, other.mImageWidth);
    MSE = static_cast<double>(sum) / (static_cast<double>(other.mImageHeight) * other.mImageWidth);
    return true;
}

bool ctyrImage::FindImage(const std::shared_ptr<ctyrImage>& imgToFind, int32_t& minMSE, int32_t& XLocation,
                          int32_t& YLocation) {
    ctyrImage& tpl = tyr::deref(imgToFind);
    const bool thisValid = HasImageData();
    const bool tplValid = tpl.HasImageData();
    if (!thisValid || !tplValid) {
        LastErrorString = kOneImageNotSet;
        return false;
    }
    if (mBitsPerPixel != 8 || tpl.mBitsPerPixel != 8) {
        LastErrorString = "FindImage only accepts images with 256 colors (8 bits per pixel).";
        return false;
    }

    const int32_t h = tpl.mImageHeight, w = tpl.mImageWidth;
    const int32_t H = mImageHeight, W = mImageWidth;
    int64_t best = 16000000;
    int32_t bestX0 = 0, bestY0 = 0;
    if (h <= H && w <= W) {
        const int64_t stride = RowBytes(W, 8);
        const int64_t tplStride = RowBytes(w, 8);
        const uint8_t* image = pixels();
        const uint8_t* templ = tpl.pixels();
#if TYR_KERNELS_X86
        if (kernels::useAvx2() && TemplateSearch::suits(W, H, w)) {
            TemplateSearch(image, stride, W, H, templ, tplStride, w, h).run(best, bestX0, bestY0);
        } else
#endif
        for (int32_t y0 = 0; y0 <= H - h; ++y0) {
            for (int32_t x0 = 0; x0 <= W - w; ++x0) {
                const uint8_t* at = image + y0 * stride + x0;
                int64_t sum = 0;
                // Partial sums only grow, and a placement that merely equals the
                // best so far never replaces it, so stopping once the partial sum
                // reaches the best cannot change which placement wins.
                for (int32_t y = 0; y < h && sum < best; ++y)
                    sum += rowSquaredDifference(at + y * stride, templ + y * tplStride, w);
                if (sum < best) {
                    best = sum;
                    bestX0 = x0;
                    bestY0 = y0;
                }
            }
        }
    }
    minMSE = static_cast<int32_t>(best / (int64_t(h) * w));
    XLocation = bestX0 + 1;
    YLocation = bestY0 + 1;
    return true;
}

bool ctyrImage::CreateImageFromSubset(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                      std::shared_ptr<ctyrImage>& NewImage) {
    if (!HasImageData()) {
        LastErrorString = "The image data for this image is not set.";
        return false;
    }
    if (mBitsPerPixel != 8) {
        LastErrorString = "CreateImageFromSubset only accepts images with 256 colors.";
        return false;
    }
    if (X1 < 1 || X1 > mImageWidth) {
        LastErrorString = "The X1 coordinate is out of the bounds of the image.";
        return false;
    }
    if (X2 < 1 || X2 > mImageWidth) {
        LastErrorString = "The X2 coordinate is out of the bounds of the image.";
        return false;
    }
    if (Y1 < 1 || Y1 > mImageHeight) {
        LastErrorString = "The Y1 coordinate is out of the bounds of the image.";
        return false;
    }
    if (Y2 < 1 || Y2 > mImageHeight) {
        LastErrorString = "The Y2 coordinate is out of the bounds of the image.";
        return false;
    }
    if (X1 > X2) std::swap(X1, X2);
    if (Y1 > Y2) std::swap(Y1, Y2);

    const int32_t newWidth = X2 - X1 + 1;
    const int32_t newHeight = Y2 - Y1 + 1;
    const int64_t newStride = RowBytes(newWidth, 8);
    const int64_t stride = RowBytes(mImageWidth, 8);
    tyr::SafeArray cut = tyr::SafeArray::bytes(newStride * newHeight);
    uint8_t* dst = cut.byteData();
    const uint8_t* src = pixels() + int64_t(Y1 - 1) * stride + (X1 - 1);
    for (int32_t r = 0; r < newHeight; ++r) std::memcpy(dst + r * newStride, src + r * stride, newWidth);

    auto image = std::make_shared<ctyrImage>();
    if (!image->IntializeFromRawData(tyr::Variant(std::move(cut)), newHeight, newWidth, 8, PaletteData())) {
        LastErrorString = image->LastErrorString;
        return false;
    }
    NewImage = std::move(image);
    return true;
}

} // namespace tyrImaging
