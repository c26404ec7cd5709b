#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/image/kernels/Kernels.h"
#include "imaging/image/kernels/Parallel.h"
#include <tyr/Error.h>
#include <tyr/ctyrImage.h>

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
//
// Where bounds cannot rule much out (a featureless picture) or cost more than
// the sums themselves (small templates), whole groups of neighbouring
// placements are summed at once: the squared error is the window's sum of
// squares, minus twice the cross term (the dot product of window and
// template), plus the template's sum of squares, all exact integers. The
// cross terms of 16 placements come from byte dot products (AVX-512 VNNI,
// template bytes offset by -128 to make them signed, the offset added back as
// 128 times the window's pixel sum) or of 8 placements from 16-bit pair
// products (AVX2). Every 32-bit lane stays below 2^31 for templates of up to
// 33025 pixels (65025 x 33025 < 2^31); larger templates always sum by rows.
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
        mPlacementsX = W - w + 1;
        mPlacementsY = H - h + 1;
        // Every float step of a bound (block count + 4 of them) may lose one
        // part in 2^24; a margin of twice that keeps the bound below the truth.
        mMargin = 1.0f - float(mGx * mGy + 4) * 0x1p-23f;
        mVnni = kernels::useAvx512Vnni();
        mWide = kernels::useAvx512Bw();
        mGroup = mVnni ? 16 : 8;
        mDenseOk = int64_t(w) * h <= kDenseMaxPixels;
        mTermsPerRow = mVnni ? (w + 3) / 4 : (w + 1) / 2;
        mSpreadW = (std::size_t(W) + 16 + 7) & ~std::size_t(7);
        mWinStride = std::size_t(mPlacementsX) + 16;
    }

    // Whether the bounds' working memory (four bytes per image pixel) is
    // reasonable for this image; otherwise the plain scan is used.
    static bool suits(int32_t W, int32_t H, int32_t w) { return w <= 32768 && int64_t(W) * H <= (int64_t(1) << 24); }

    // The least sum any band of the same search has found so far (the limit
    // at first), read and lowered by every band. A placement whose sum is
    // above it cannot be the search's result, so a band may pass it over;
    // one whose sum equals it still counts, so the tie rule across the bands
    // holds. A band's own result may then be worse than its true least, but
    // only when another band holds a smaller sum.
    void shareBest(std::atomic<int64_t>* shared) noexcept { mShared = shared; }

    __attribute__((target("avx2"))) void run(int64_t& best, int32_t& bestX0, int32_t& bestY0) {
        // Group sums cost (terms per row x rows) vector steps per group; bounds
        // cost about one step per block per 8 placements. Below that, every
        // placement is summed in groups and no bound is computed.
        if (mDenseOk && int64_t(mTermsPerRow) * mh <= (mVnni ? 64 : 16)) {
            runDense(best, bestX0, bestY0);
            return;
        }
        startBlockSums();
        const int64_t limit = best;
        const std::size_t rowStride = std::size_t(mPlacementsX) + 16;
        std::vector<float>& bounds = mScratch.bounds;
        bounds.resize(rowStride * std::size_t(mPlacementsY));
        // Every bound once, and the most promising placement (the first
        // with the least bound) to sum first. The block sums are made just
        // ahead of the bounds that read them.
        float leastBound = 0;
        int64_t first = -1;
        int32_t boxRows = 0;
        for (int32_t y0 = 0; y0 < mPlacementsY; ++y0) {
            while (boxRows <= y0 + (mGy - 1) * mbh) nextBoxRow(boxRows++);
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
            const int64_t sum = exactSum(x0, y0, std::min(limit - 1, sharedBest()));
            if (sum < limit && sum <= sharedBest()) {
                best = sum;
                bestIndex = first;
                publish(sum);
            }
        }
        const __m256 margin = _mm256_set1_ps(mMargin);
        // A group with at least this many open placements is summed as a group.
        const int denseFrom = mVnni ? 4 : 6;
        for (int32_t y0 = 0; y0 < mPlacementsY; ++y0) {
            const float* row = bounds.data() + std::size_t(y0) * rowStride;
            const int64_t rowStart = int64_t(y0) * mPlacementsX;
            for (int32_t x0 = 0; x0 < mPlacementsX; x0 += mGroup) {
                const int32_t lanes = std::min(mGroup, mPlacementsX - x0);
                // Highest sum that could still win anywhere in this group.
                const int64_t shared = sharedBest();
                const int64_t groupWin = std::min(rowStart + x0 < bestIndex ? best : best - 1, shared);
                const __m256 winAt = _mm256_set1_ps(float(groupWin));
                unsigned open = 0;
                for (int32_t part = 0; part < mGroup; part += 8) {
                    const __m256 lb = _mm256_mul_ps(_mm256_loadu_ps(row + x0 + part), margin);
                    open |= unsigned(_mm256_movemask_ps(_mm256_cmp_ps(lb, winAt, _CMP_LE_OQ))) << part;
                }
                open &= (1u << lanes) - 1;
                int64_t sums[16];
                const bool dense = mDenseOk && __builtin_popcount(open) >= denseFrom;
                if (dense) groupSums(x0, y0, lanes, sums);
                while (open) {
                    const int k = __builtin_ctz(open);
                    open &= open - 1;
                    const int64_t index = rowStart + x0 + k;
                    if (index == bestIndex) continue;
                    const int64_t win = std::min(index < bestIndex ? best : best - 1, shared);
                    if (win < 0) continue;
                    const int64_t sum = dense ? sums[k] : exactSum(x0 + k, y0, win);
                    if (sum <= win) {
                        best = sum;
                        bestIndex = index;
                        publish(sum);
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
        Scratch& kept = mScratch;
        if (kept.bytes() > (std::size_t(32) << 20)) kept = Scratch();
    }

private:
    struct Scratch {
        std::vector<float> boxes;  // block sums under the block positions of the last rows, a ring
        std::vector<float> bounds; // rows of placements' bounds, 16 spare lanes each
        std::vector<int32_t> columns;
        // For group sums: the image with each pixel's right neighbours beside
        // it (VNNI: 4 bytes from x; AVX2: 2 pixels from x as 16-bit), rows of
        // at least W + 16 words; the template as matching words; the column
        // sums of pixels and squares, and the window sums of a few rows.
        std::vector<uint32_t> spread;
        std::vector<uint32_t> tplRows;
        std::vector<int32_t> tplOffsets;
        std::vector<int32_t> colSum, colSquares, winSum, winSquares;
        std::vector<uint32_t> prefixSum, prefixSquares;
        std::vector<uint32_t> boxPrefix; // running sums of `columns`, for the block sums of a row
        std::size_t bytes() const {
            return (boxes.capacity() + bounds.capacity()) * sizeof(float) +
                   (columns.capacity() + boxPrefix.capacity() + spread.capacity() + colSum.capacity() +
                    colSquares.capacity() + winSum.capacity() + winSquares.capacity() + prefixSum.capacity() +
                    prefixSquares.capacity()) *
                       sizeof(int32_t);
        }
    };
    // Reused by the calls of one thread, so a search in a frame loop does not
    // fault in fresh pages every time.
    static Scratch& scratch() {
        static thread_local Scratch s;
        return s;
    }

    TYR_AVX512_INTRINSICS_BEGIN
    static constexpr int64_t kDenseMaxPixels = 33025;
    // Rows of placements the dense scan sums together: each spread row it
    // loads feeds the dot products of this many rows.
    static constexpr int32_t kBlockRows = 4;

    // Every placement summed in blocks of kBlockRows rows by one group. Blocks
    // are not visited in scan order, so ties go to the lower index explicitly.
    __attribute__((target("avx2"))) void runDense(int64_t& best, int32_t& bestX0, int32_t& bestY0) {
        prepareGroups();
        int64_t bestIndex = -1;
        int64_t sums[kBlockRows * 16];
        for (int32_t y0 = 0; y0 < mPlacementsY; y0 += kBlockRows) {
            const int32_t rows = std::min(kBlockRows, mPlacementsY - y0);
            for (int32_t i = 0; i < rows; ++i) windowSums(y0 + i);
            for (int32_t x0 = 0; x0 < mPlacementsX; x0 += mGroup) {
                const int32_t lanes = std::min(mGroup, mPlacementsX - x0);
                int64_t least;
                if (rows == kBlockRows) {
                    least = mVnni ? blockSumsVnni(x0, y0, lanes, sums) : blockSumsAvx2(x0, y0, lanes, sums);
                } else {
                    least = std::numeric_limits<int64_t>::max();
                    for (int32_t i = 0; i < rows; ++i)
                        least = std::min(least, mVnni ? rowSumsVnni(x0, y0 + i, lanes, sums + 16 * i)
                                                      : rowSumsAvx2(x0, y0 + i, lanes, sums + 16 * i));
                }
                // Nothing here can win: every sum is above the best, or equal
                // to it with a later index than the best's.
                if (least > best || (least == best && int64_t(y0) * mPlacementsX + x0 > bestIndex)) continue;
                for (int32_t i = 0; i < rows; ++i)
                    for (int32_t k = 0; k < lanes; ++k) {
                        const int64_t sum = sums[16 * i + k];
                        const int64_t index = int64_t(y0 + i) * mPlacementsX + x0 + k;
                        if (sum < best || (sum == best && index < bestIndex)) {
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
    }

    // Exact sums of the placements x0 .. x0 + lanes - 1 of row y0 into sums;
    // returns the least of them.
    __attribute__((target("avx2"))) int64_t groupSums(int32_t x0, int32_t y0, int32_t lanes, int64_t* sums) {
        if (!mSpreadReady) prepareGroups();
        windowSums(y0);
        return mVnni ? rowSumsVnni(x0, y0, lanes, sums) : rowSumsAvx2(x0, y0, lanes, sums);
    }

    __attribute__((target("avx2"))) void prepareGroups() {
        Scratch& s = mScratch;
        const std::size_t spreadW = mSpreadW;
        s.spread.resize(spreadW * std::size_t(mPlacementsY + mh - 1));
        std::vector<uint8_t> padded(spreadW + 32, 0);
        for (int32_t y = 0; y < mPlacementsY + mh - 1; ++y) {
            std::memcpy(padded.data(), mImage + y * mStride, std::size_t(mW));
            uint32_t* out = s.spread.data() + std::size_t(y) * spreadW;
            const uint8_t* in = padded.data();
            for (std::size_t x = 0; x < spreadW; x += 8) {
                const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x));
                const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x + 1));
                __m128i lo, hi;
                if (mVnni) {
                    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x + 2));
                    const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x + 3));
                    const __m128i ab = _mm_unpacklo_epi8(a, b), cd = _mm_unpacklo_epi8(c, d);
                    lo = _mm_unpacklo_epi16(ab, cd);
                    hi = _mm_unpackhi_epi16(ab, cd);
                } else {
                    const __m128i a16 = _mm_cvtepu8_epi16(a), b16 = _mm_cvtepu8_epi16(b);
                    lo = _mm_unpacklo_epi16(a16, b16);
                    hi = _mm_unpackhi_epi16(a16, b16);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), hi);
            }
        }
        // The template as words matching the spread image (columns past its
        // width weigh 0): rows of mTermsPerRow words, with kBlockRows - 1 rows
        // of zeros above and below so that a block's rows can all read the
        // same image row; and each word's place in the spread rows, for
        // single rows.
        const int32_t per = mVnni ? 4 : 2;
        const std::size_t padRows = kBlockRows - 1;
        s.tplRows.assign((std::size_t(mh) + 2 * padRows) * std::size_t(mTermsPerRow), 0);
        s.tplOffsets.clear();
        mTplSquares = 0;
        for (int32_t y = 0; y < mh; ++y)
            for (int32_t t = 0; t < mTermsPerRow; ++t) {
                uint32_t word = 0;
                for (int32_t j = 0; j < per; ++j) {
                    const int32_t x = t * per + j;
                    if (x >= mw) continue;
                    const uint32_t p = mTempl[y * mTplStride + x];
                    mTplSquares += int64_t(p) * p;
                    word |= mVnni ? (uint32_t(uint8_t(int32_t(p) - 128)) << (8 * j)) : (p << (16 * j));
                }
                s.tplRows[(std::size_t(y) + padRows) * std::size_t(mTermsPerRow) + std::size_t(t)] = word;
                s.tplOffsets.push_back(int32_t(y * int64_t(spreadW) + t * per));
            }
        s.colSum.assign(std::size_t(mW) + 1, 0);
        s.colSquares.assign(std::size_t(mW) + 1, 0);
        s.prefixSum.assign(std::size_t(mW) + 1, 0);
        s.prefixSquares.assign(std::size_t(mW) + 1, 0);
        s.winSum.assign(kBlockRows * mWinStride, 0);
        s.winSquares.assign(kBlockRows * mWinStride, 0);
        mColRow = -1;
        std::fill(std::begin(mSlotRow), std::end(mSlotRow), -1);
        mSpreadReady = true;
    }

    // Pixel sums and sums of squares under the template at each placement of
    // row y0, into slot y0 % kBlockRows, from column sums carried from the
    // row above where possible.
    __attribute__((target("avx2"))) void windowSums(int32_t y0) {
        const int32_t slot = y0 % kBlockRows;
        if (mSlotRow[slot] == y0) return;
        Scratch& s = mScratch;
        int32_t* col = s.colSum.data();
        int32_t* sq = s.colSquares.data();
        const bool carry = mColRow >= 0 && y0 == mColRow + 1;
        if (!carry) {
            std::fill(col, col + mW, 0);
            std::fill(sq, sq + mW, 0);
        }
        // Carried: add the row entering at the bottom, remove the one leaving
        // at the top. Afresh: add all the rows under the template.
        for (int32_t y = carry ? y0 + mh - 1 : y0; y < y0 + mh; ++y) {
            const uint8_t* in = mImage + int64_t(y) * mStride;
            const uint8_t* out = carry ? mImage + int64_t(y0 - 1) * mStride : nullptr;
            int32_t x = 0;
            for (; x + 8 <= mW; x += 8) {
                const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)));
                __m256i c = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x)), a);
                __m256i q = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sq + x)),
                                             _mm256_mullo_epi32(a, a));
                if (out) {
                    const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x)));
                    c = _mm256_sub_epi32(c, b);
                    q = _mm256_sub_epi32(q, _mm256_mullo_epi32(b, b));
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + x), c);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(sq + x), q);
            }
            for (; x < mW; ++x) {
                col[x] += in[x];
                sq[x] += int32_t(in[x]) * in[x];
                if (out) {
                    col[x] -= out[x];
                    sq[x] -= int32_t(out[x]) * out[x];
                }
            }
        }
        mColRow = y0;
        // Prefix sums of the column sums, wrapping in 32 bits: a window's sum
        // is below 2^31, so the difference of two prefixes is exact.
        uint32_t* ps = s.prefixSum.data();
        uint32_t* pq = s.prefixSquares.data();
        const int32_t W = mW;
        ps[0] = pq[0] = 0;
        __m256i carrySum = _mm256_setzero_si256(), carrySquares = carrySum;
        int32_t x = 0;
        for (; x + 8 <= W; x += 8) {
            carrySum = prefixEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x)), carrySum);
            carrySquares = prefixEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sq + x)), carrySquares);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(ps + x + 1), carrySum);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pq + x + 1), carrySquares);
            carrySum = _mm256_permutevar8x32_epi32(carrySum, _mm256_set1_epi32(7));
            carrySquares = _mm256_permutevar8x32_epi32(carrySquares, _mm256_set1_epi32(7));
        }
        for (; x < W; ++x) {
            ps[x + 1] = ps[x] + uint32_t(col[x]);
            pq[x + 1] = pq[x] + uint32_t(sq[x]);
        }
        int32_t* winSum = s.winSum.data() + std::size_t(slot) * mWinStride;
        int32_t* winSquares = s.winSquares.data() + std::size_t(slot) * mWinStride;
        for (x = 0; x + 8 <= mPlacementsX; x += 8) {
            const auto at = [](const uint32_t* p) { return reinterpret_cast<const __m256i*>(p); };
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(winSum + x),
                                _mm256_sub_epi32(_mm256_loadu_si256(at(ps + x + mw)), _mm256_loadu_si256(at(ps + x))));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(winSquares + x),
                                _mm256_sub_epi32(_mm256_loadu_si256(at(pq + x + mw)), _mm256_loadu_si256(at(pq + x))));
        }
        for (; x < mPlacementsX; ++x) {
            winSum[x] = int32_t(ps[x + mw] - ps[x]);
            winSquares[x] = int32_t(pq[x + mw] - pq[x]);
        }
        mSlotRow[slot] = y0;
    }

    // The template's words row after row (past the zero rows above them),
    // in the order of tplOffsets.
    const uint32_t* templateWords() const {
        return mScratch.tplRows.data() + std::size_t(kBlockRows - 1) * std::size_t(mTermsPerRow);
    }

    // Running sums of eight lanes, each plus `carry` (a broadcast total).
    __attribute__((target("avx2"))) static __m256i prefixEight(__m256i v, __m256i carry) {
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        // The low half's total into every lane of the high half.
        const __m256i low = _mm256_shuffle_epi32(v, 0xFF);
        v = _mm256_add_epi32(v, _mm256_permute2x128_si256(low, low, 0x08));
        return _mm256_add_epi32(v, carry);
    }

    // sum = window squares - 2 (dot + 128 x window pixels) + template squares,
    // in 64 bits, for the 16 placements x0.. of row y0; the least over the
    // first `lanes` is returned.
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))) int64_t
    finishVnni(__m512i dot, int32_t x0, int32_t y0, int32_t lanes, int64_t* sums) const {
        const Scratch& s = mScratch;
        const std::size_t slot = std::size_t(y0 % kBlockRows) * mWinStride + std::size_t(x0);
        const __m512i winSum = _mm512_loadu_si512(s.winSum.data() + slot);
        const __m512i winSquares = _mm512_loadu_si512(s.winSquares.data() + slot);
        const __m512i tplSquares = _mm512_set1_epi64(mTplSquares);
        const __mmask16 valid = __mmask16((1u << lanes) - 1);
        __m512i least = _mm512_set1_epi64(std::numeric_limits<int64_t>::max());
        for (int half = 0; half < 2; ++half) {
            const __m512i dot64 =
                _mm512_cvtepi32_epi64(half ? _mm512_extracti64x4_epi64(dot, 1) : _mm512_castsi512_si256(dot));
            const __m512i sum64 =
                _mm512_cvtepi32_epi64(half ? _mm512_extracti64x4_epi64(winSum, 1) : _mm512_castsi512_si256(winSum));
            const __m512i squares64 = _mm512_cvtepi32_epi64(half ? _mm512_extracti64x4_epi64(winSquares, 1)
                                                                 : _mm512_castsi512_si256(winSquares));
            const __m512i cross = _mm512_add_epi64(dot64, _mm512_slli_epi64(sum64, 7));
            const __m512i sum = _mm512_add_epi64(_mm512_sub_epi64(squares64, _mm512_slli_epi64(cross, 1)), tplSquares);
            _mm512_storeu_si512(sums + 8 * half, sum);
            least = _mm512_mask_min_epi64(least, __mmask8(valid >> (8 * half)), least, sum);
        }
        return _mm512_reduce_min_epi64(least);
    }

    // One row's group: the template's words in turn, four dot products in flight.
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))) int64_t
    rowSumsVnni(int32_t x0, int32_t y0, int32_t lanes, int64_t* sums) const {
        const Scratch& s = mScratch;
        const uint32_t* at = s.spread.data() + std::size_t(y0) * mSpreadW + x0;
        const uint32_t* words = templateWords();
        const int32_t* offsets = s.tplOffsets.data();
        const std::size_t terms = s.tplOffsets.size();
        __m512i acc0 = _mm512_setzero_si512(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        std::size_t i = 0;
        for (; i + 4 <= terms; i += 4) {
            acc0 = _mm512_dpbusd_epi32(acc0, _mm512_loadu_si512(at + offsets[i]), _mm512_set1_epi32(int32_t(words[i])));
            acc1 = _mm512_dpbusd_epi32(acc1, _mm512_loadu_si512(at + offsets[i + 1]),
                                       _mm512_set1_epi32(int32_t(words[i + 1])));
            acc2 = _mm512_dpbusd_epi32(acc2, _mm512_loadu_si512(at + offsets[i + 2]),
                                       _mm512_set1_epi32(int32_t(words[i + 2])));
            acc3 = _mm512_dpbusd_epi32(acc3, _mm512_loadu_si512(at + offsets[i + 3]),
                                       _mm512_set1_epi32(int32_t(words[i + 3])));
        }
        for (; i < terms; ++i)
            acc0 = _mm512_dpbusd_epi32(acc0, _mm512_loadu_si512(at + offsets[i]), _mm512_set1_epi32(int32_t(words[i])));
        const __m512i dot = _mm512_add_epi32(_mm512_add_epi32(acc0, acc1), _mm512_add_epi32(acc2, acc3));
        return finishVnni(dot, x0, y0, lanes, sums);
    }

    // kBlockRows rows' groups at once: each image row loaded serves every
    // row of the block (with the template row that lies on it, or zeros).
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))) int64_t
    blockSumsVnni(int32_t x0, int32_t y0, int32_t lanes, int64_t* sums) const {
        static_assert(kBlockRows == 4);
        const Scratch& s = mScratch;
        const std::size_t nw = std::size_t(mTermsPerRow);
        __m512i acc0 = _mm512_setzero_si512(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int32_t y = 0; y < mh + kBlockRows - 1; ++y) {
            const uint32_t* at = s.spread.data() + std::size_t(y0 + y) * mSpreadW + x0;
            // Row y of the image meets template row y - i in block row i.
            // (The padded template row y + kBlockRows - 1 - i.)
            const uint32_t* w0 = s.tplRows.data() + std::size_t(y + kBlockRows - 1) * nw;
            const uint32_t *w1 = w0 - nw, *w2 = w1 - nw, *w3 = w2 - nw;
            for (std::size_t t = 0; t < nw; ++t) {
                const __m512i v = _mm512_loadu_si512(at + 4 * t);
                acc0 = _mm512_dpbusd_epi32(acc0, v, _mm512_set1_epi32(int32_t(w0[t])));
                acc1 = _mm512_dpbusd_epi32(acc1, v, _mm512_set1_epi32(int32_t(w1[t])));
                acc2 = _mm512_dpbusd_epi32(acc2, v, _mm512_set1_epi32(int32_t(w2[t])));
                acc3 = _mm512_dpbusd_epi32(acc3, v, _mm512_set1_epi32(int32_t(w3[t])));
            }
        }
        int64_t least = finishVnni(acc0, x0, y0, lanes, sums);
        least = std::min(least, finishVnni(acc1, x0, y0 + 1, lanes, sums + 16));
        least = std::min(least, finishVnni(acc2, x0, y0 + 2, lanes, sums + 32));
        return std::min(least, finishVnni(acc3, x0, y0 + 3, lanes, sums + 48));
    }

    // sum = window squares - 2 dot + template squares for 8 placements.
    __attribute__((target("avx2"))) int64_t finishAvx2(__m256i dot, int32_t x0, int32_t y0, int32_t lanes,
                                                       int64_t* sums) const {
        alignas(32) int32_t d[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(d), dot);
        const int32_t* winSquares = mScratch.winSquares.data() + std::size_t(y0 % kBlockRows) * mWinStride + x0;
        int64_t least = std::numeric_limits<int64_t>::max();
        for (int32_t k = 0; k < 8; ++k) {
            sums[k] = int64_t(winSquares[k]) - 2 * int64_t(d[k]) + mTplSquares;
            if (k < lanes) least = std::min(least, sums[k]);
        }
        return least;
    }

    __attribute__((target("avx2"))) int64_t rowSumsAvx2(int32_t x0, int32_t y0, int32_t lanes, int64_t* sums) const {
        const Scratch& s = mScratch;
        const uint32_t* at = s.spread.data() + std::size_t(y0) * mSpreadW + x0;
        const uint32_t* words = templateWords();
        const int32_t* offsets = s.tplOffsets.data();
        const std::size_t terms = s.tplOffsets.size();
#define TYR_PAIR_TERM(acc, k)                                                                                          \
    acc =                                                                                                              \
        _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + offsets[k])), \
                                                _mm256_set1_epi32(int32_t(words[k]))))
        __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        std::size_t i = 0;
        for (; i + 4 <= terms; i += 4) {
            TYR_PAIR_TERM(acc0, i);
            TYR_PAIR_TERM(acc1, i + 1);
            TYR_PAIR_TERM(acc2, i + 2);
            TYR_PAIR_TERM(acc3, i + 3);
        }
        for (; i < terms; ++i) TYR_PAIR_TERM(acc0, i);
#undef TYR_PAIR_TERM
        return finishAvx2(_mm256_add_epi32(_mm256_add_epi32(acc0, acc1), _mm256_add_epi32(acc2, acc3)), x0, y0, lanes,
                          sums);
    }

    __attribute__((target("avx2"))) int64_t blockSumsAvx2(int32_t x0, int32_t y0, int32_t lanes, int64_t* sums) const {
        static_assert(kBlockRows == 4);
        const Scratch& s = mScratch;
        const std::size_t nw = std::size_t(mTermsPerRow);
        __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int32_t y = 0; y < mh + kBlockRows - 1; ++y) {
            const uint32_t* at = s.spread.data() + std::size_t(y0 + y) * mSpreadW + x0;
            const uint32_t* w0 = s.tplRows.data() + std::size_t(y + kBlockRows - 1) * nw;
            const uint32_t *w1 = w0 - nw, *w2 = w1 - nw, *w3 = w2 - nw;
            for (std::size_t t = 0; t < nw; ++t) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * t));
                acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(v, _mm256_set1_epi32(int32_t(w0[t]))));
                acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(v, _mm256_set1_epi32(int32_t(w1[t]))));
                acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(v, _mm256_set1_epi32(int32_t(w2[t]))));
                acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(v, _mm256_set1_epi32(int32_t(w3[t]))));
            }
        }
        int64_t least = finishAvx2(acc0, x0, y0, lanes, sums);
        least = std::min(least, finishAvx2(acc1, x0, y0 + 1, lanes, sums + 16));
        least = std::min(least, finishAvx2(acc2, x0, y0 + 2, lanes, sums + 32));
        return std::min(least, finishAvx2(acc3, x0, y0 + 3, lanes, sums + 48));
    }
    TYR_AVX512_INTRINSICS_END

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

    // The block sums under the block positions of one row at a time: column
    // sums of mbh rows, carried down row by row, then the row's sums of mbw
    // columns as differences of running sums (wrapping in 32 bits: a block's
    // sum is below 2^31, so the difference is exact), eight at a time. The
    // rows go round a ring just deep enough for the bounds of one placement
    // row, which stays in the cache where the whole image's would not.
    __attribute__((target("avx2"))) void startBlockSums() {
        Scratch& s = mScratch;
        mRingRows = (mGy - 1) * mbh + 1;
        mBlockRows.resize(std::size_t(mGy));
        s.boxes.resize(std::size_t(mBoxW) * std::size_t(mRingRows));
        s.columns.assign(std::size_t(mW), 0);
        s.boxPrefix.resize(std::size_t(mW) + 1);
        int32_t* const col = s.columns.data();
        for (int32_t y = 0; y < mbh; ++y)
            for (int32_t x = 0; x < mW; ++x) col[x] += mImage[y * mStride + x];
        mTplBlocks.assign(std::size_t(mGx) * mGy, 0.0f);
        for (int32_t j = 0; j < mGy; ++j)
            for (int32_t i = 0; i < mGx; ++i) {
                int64_t sum = 0;
                for (int32_t y = j * mbh; y < (j + 1) * mbh; ++y)
                    for (int32_t x = i * mbw; x < (i + 1) * mbw; ++x) sum += mTempl[y * mTplStride + x];
                mTplBlocks[std::size_t(j * mGx + i)] = float(sum);
            }
    }

    // Block sums of box row y (rows come in order from 0).
    __attribute__((target("avx2"))) void nextBoxRow(int32_t y) {
        Scratch& s = mScratch;
        int32_t* const col = s.columns.data();
        uint32_t* const prefix = s.boxPrefix.data();
        const uint8_t* const image = mImage;
        const int32_t W = mW;
        if (y > 0) {
            const uint8_t* in = image + (y + mbh - 1) * mStride;
            const uint8_t* out = image + (y - 1) * mStride;
            int32_t x = 0;
            for (; x + 8 <= W; x += 8) {
                const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)));
                const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x)));
                __m256i* c = reinterpret_cast<__m256i*>(col + x);
                _mm256_storeu_si256(c, _mm256_add_epi32(_mm256_loadu_si256(c), _mm256_sub_epi32(a, b)));
            }
            for (; x < W; ++x) col[x] += int32_t(in[x]) - out[x];
        }
        prefix[0] = 0;
        __m256i carry = _mm256_setzero_si256();
        int32_t x = 0;
        for (; x + 8 <= W; x += 8) {
            carry = prefixEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x)), carry);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + x + 1), carry);
            carry = _mm256_permutevar8x32_epi32(carry, _mm256_set1_epi32(7));
        }
        for (; x < W; ++x) prefix[x + 1] = prefix[x] + uint32_t(col[x]);
        float* boxes = boxRow(y);
        x = 0;
        for (; x + 8 <= mBoxW; x += 8) {
            const __m256i sums =
                _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + x + mbw)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + x)));
            _mm256_storeu_ps(boxes + x, _mm256_cvtepi32_ps(sums));
        }
        for (; x < mBoxW; ++x) boxes[x] = float(int32_t(prefix[x + mbw] - prefix[x]));
    }

    float* boxRow(int32_t y) const { return mScratch.boxes.data() + std::size_t(y % mRingRows) * mBoxW; }

    // The first bounds of row y0 sixteen at a time, each lane computed by the
    // same steps as in rowBounds; returns where they stop.
    __attribute__((target("avx2,avx512f"))) int32_t rowBoundsAvx512(float* out) const {
        const __m512 perPixel = _mm512_set1_ps(1.0f / float(mbw * mbh));
        int32_t x0 = 0;
        for (; x0 + 16 <= mPlacementsX; x0 += 16) {
            __m512 acc = _mm512_setzero_ps();
            for (int32_t j = 0; j < mGy; ++j) {
                const float* row = mBlockRows[std::size_t(j)] + x0;
                for (int32_t i = 0; i < mGx; ++i) {
                    const __m512 d = _mm512_sub_ps(_mm512_set1_ps(mTplBlocks[std::size_t(j * mGx + i)]),
                                                   _mm512_loadu_ps(row + i * mbw));
                    acc = _mm512_add_ps(acc, _mm512_mul_ps(d, d));
                }
            }
            _mm512_storeu_ps(out + x0, _mm512_mul_ps(acc, perPixel));
        }
        return x0;
    }

    // Bounds of the placements of row y0 (eight at a time; the array has room
    // for the last group's spare lanes).
    __attribute__((target("avx2"))) void rowBounds(int32_t y0, float* out) {
        for (int32_t j = 0; j < mGy; ++j) mBlockRows[std::size_t(j)] = boxRow(y0 + j * mbh);
        const __m256 perPixel = _mm256_set1_ps(1.0f / float(mbw * mbh));
        int32_t x0 = mWide ? rowBoundsAvx512(out) : 0;
        for (; x0 + 8 <= mPlacementsX; x0 += 8) {
            __m256 acc = _mm256_setzero_ps();
            for (int32_t j = 0; j < mGy; ++j) {
                const float* row = mBlockRows[std::size_t(j)] + x0;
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
                const float* row = mBlockRows[std::size_t(j)] + x0;
                for (int32_t i = 0; i < mGx; ++i) {
                    const float d = mTplBlocks[std::size_t(j * mGx + i)] - row[i * mbw];
                    acc += d * d;
                }
            }
            out[x0] = acc * (1.0f / float(mbw * mbh));
        }
        // Spare lanes never win the least bound and are masked off in the scan.
        for (int32_t k = 0; k < 16; ++k) out[mPlacementsX + k] = std::numeric_limits<float>::infinity();
    }

    int64_t sharedBest() const noexcept {
        return mShared ? mShared->load(std::memory_order_relaxed) : std::numeric_limits<int64_t>::max();
    }
    void publish(int64_t sum) noexcept {
        if (!mShared) return;
        int64_t seen = mShared->load(std::memory_order_relaxed);
        while (sum < seen && !mShared->compare_exchange_weak(seen, sum, std::memory_order_relaxed)) {
        }
    }

    // The thread's working memory, looked up once per search.
    Scratch& mScratch = scratch();
    std::atomic<int64_t>* mShared = nullptr;
    const uint8_t* mImage;
    int64_t mStride;
    int32_t mW;
    const uint8_t* mTempl;
    int64_t mTplStride;
    int32_t mw, mh;
    int32_t mGx = 1, mGy = 1, mbw = 1, mbh = 1;
    int32_t mBoxW = 0, mRingRows = 1, mPlacementsX = 0, mPlacementsY = 0;
    float mMargin = 1.0f;
    std::vector<float> mTplBlocks;
    std::vector<const float*> mBlockRows; // the box rows under the template's rows of blocks, for one placement row
    bool mVnni = false, mWide = false, mDenseOk = false, mSpreadReady = false;
    int32_t mGroup = 8, mTermsPerRow = 1, mColRow = -1;
    int32_t mSlotRow[kBlockRows] = {-1, -1, -1, -1};
    std::size_t mWinStride = 0;
    int64_t mTplSquares = 0;
    std::size_t mSpreadW = 0; // words per spread row: room for the last group's spare lanes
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
    // 64-bit sums: a 32-bit one overflows beyond 33025 pixels that differ
    // fully. Large images sum their rows in parts on the threads; the
    // parts' exact sums add up to the same total in any order.
    const int32_t rows = other.mImageHeight;
    const int32_t parts = kernels::partsFor(int64_t(other.mImageWidth) * rows, rows, 16);
    std::vector<int64_t> partial(std::size_t(parts), 0);
    kernels::runParts(parts, [&](int32_t part) {
        int64_t s = 0;
        for (int32_t y = kernels::partStart(part, parts, rows); y < kernels::partStart(part + 1, parts, rows); ++y)
            s += rowSquaredDifference(mine + y * stride, theirs + y * otherStride, other.mImageWidth);
        partial[std::size_t(part)] = s;
    });
    int64_t sum = 0;
    for (int64_t s : partial) sum += s;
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
            // Large images search bands of placement rows on the threads,
            // each band over the image rows its placements cover, with the
            // same limit. Each band's result is its least (sum, scan index)
            // below the limit; taking the bands in scan order and a later
            // one only for a smaller sum gives the least over all of them.
            const int32_t placementRows = H - h + 1;
            // Each band reads the h - 1 image rows past its last placement
            // row as well: bands of at least four template heights keep that
            // repeated work to a quarter at most. Every band also sums its
            // own most promising placement first and scans its bounds before
            // another band's least sum can prune them: two bands per thread,
            // not four, measured faster at 1920x1080 for every template size.
            const int32_t parts =
                kernels::partsFor(int64_t(W) * H, placementRows, std::max(4 * h, 16), kernels::kSplitFrom, 2);
            // Each band's result on a cache line of its own, written once.
            struct alignas(64) Found {
                int64_t best;
                int32_t x0 = 0, y0 = 0;
            };
            std::vector<Found> found(std::size_t(parts), Found{best});
            // The bands share their least sum so far, so that a band without
            // the match need not sum what another has already beaten.
            std::atomic<int64_t> shared{best};
            kernels::runParts(parts, [&](int32_t part) {
                const int32_t first = kernels::partStart(part, parts, placementRows);
                const int32_t end = kernels::partStart(part + 1, parts, placementRows);
                Found f = found[std::size_t(part)];
                TemplateSearch search(image + first * stride, stride, W, end - first + h - 1, templ, tplStride, w, h);
                if (parts > 1) search.shareBest(&shared);
                search.run(f.best, f.x0, f.y0);
                f.y0 += first;
                found[std::size_t(part)] = f;
            });
            for (const Found& f : found)
                if (f.best < best) {
                    best = f.best;
                    bestX0 = f.x0;
                    bestY0 = f.y0;
                }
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
