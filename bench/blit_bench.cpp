// A 320×240 byte matrix with a 256-colour palette blitted onto a 640×480 pixmap at cellPx 1
// and 2, stomping and blending, beside a plain C loop over the same arrays doing the same
// work. Its peer is that loop: bench/run.sh prints each blit's time as a ratio to it (goal at
// most 2.0×).
#include "graphics/blit.h"
#include "graphics/mat2.h"
#include "graphics/palette.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>

namespace orvek::graphics {
namespace {

constexpr int32_t kRows = 240;
constexpr int32_t kCols = 320;

struct Scene {
    Scene() {
        std::mt19937 rng(7);
        for (uint8_t& c : mat->cells())
            c = static_cast<uint8_t>(rng());
        for (size_t i = 0; i < 256; i++)
            table[i] = packPixel(pal->at(static_cast<int32_t>(i)));
        pixmap->fill(newColor(10, 20, 30, 255));
    }
    Ref<Mat2<MatElem::U8>> mat = Mat2<MatElem::U8>::make(kRows, kCols);
    // Translucent entries, so that blending does its arithmetic on every pixel.
    Ref<Palette8> pal = new332Palette8(200);
    Ref<BlitSrc> src = newBlitSrc(BlitSrcKind::Index8, Value::of(mat), Value::of(pal));
    Ref<Pixmap> pixmap = Pixmap::make(480, 640);
    std::array<uint32_t, 256> table {};
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_Blit(benchmark::State& state) {
    Scene& s = scene();
    BlitParams params(
        {0, static_cast<int32_t>(state.range(1)), static_cast<int32_t>(state.range(0))});
    for (auto _ : state) {
        blitInner(*s.pixmap, s.src.get(), &params, 0, 0);
        benchmark::ClobberMemory();
    }
}

// Source-over of one premultiplied word, written out as plain C for the loop below.
inline uint32_t plainOver(uint32_t d, uint32_t s) {
    const uint32_t sa = s >> 24;
    if (sa == 0) return d;
    if (sa == 255) return s;
    const uint32_t k = 65535u - 257u * sa;
    uint32_t out = 0;
    for (uint32_t sh = 0; sh < 32; sh += 8)
        out |= ((257u * 65535u * ((s >> sh) & 255u) + 257u * k * ((d >> sh) & 255u)) / 16776960u)
            << sh;
    return out;
}

// The same cells, table and pixels in the plainest loop: the figure a blit is held against.
void BM_PlainLoop(benchmark::State& state) {
    Scene& s = scene();
    const auto n = static_cast<int32_t>(state.range(0));
    const bool stomp = state.range(1) == kBlitStomp;
    const uint8_t* cells = s.mat->cells().data();
    uint32_t* px = s.pixmap->image().pixels().data();
    const int32_t stride = s.pixmap->cols();
    for (auto _ : state) {
        for (int32_t r = 0; r < kRows; r++) {
            for (int32_t c = 0; c < kCols; c++) {
                const uint32_t color = s.table[cells[r * kCols + c]];
                for (int32_t dy = 0; dy < n; dy++) {
                    uint32_t* p = px + (r * n + dy) * stride + c * n;
                    for (int32_t dx = 0; dx < n; dx++)
                        p[dx] = stomp ? color : plainOver(p[dx], color);
                }
            }
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Blit)->ArgsProduct({{1, 2}, {kBlitStomp, kBlitBlend}});
BENCHMARK(BM_PlainLoop)->ArgsProduct({{1, 2}, {kBlitStomp, kBlitBlend}});

} // namespace
} // namespace orvek::graphics

BENCHMARK_MAIN();
