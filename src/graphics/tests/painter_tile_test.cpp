// The painter's tiles from every kind of source and of every size, judged pixel by pixel by the
// tile's own colours; what a fill keeps of its tile; zoomed tiles sampled without a copy against
// their copy, and what one costs; and fills of many bands against one. The pixmaps a painter
// refuses are the language tests' (tests/lang/graphics_painter.ovk).
#include "graphics/image.h"
#include "graphics/sampled_fill.h"
#include "graphics/tests/painter_test_support.h"
#include "graphics/tests/peak_memory.h"

namespace orvek::graphics::painter_test {
namespace {

// A byte that differs from pixel to pixel and from component to component.
uint8_t mix(int64_t x, int64_t y, int64_t k) {
    return static_cast<uint8_t>(x * 7 + y * 13 + k * 29 + (x >> 8) * 3 + (y >> 8) * 5);
}

Value picture(ColorModel m, int32_t w, int32_t h) {
    auto img = makeRef<Image>(m, ImageRect {{0, 0}, {w, h}});
    const size_t bpp = static_cast<size_t>(bytesPerPixel(m));
    for (int32_t y = 0; y < h; y++)
        for (size_t i = 0; i < static_cast<size_t>(w) * bpp; i++)
            img->row(y)[i] = mix(static_cast<int64_t>(i / bpp), y, static_cast<int64_t>(i % bpp));
    for (int32_t i = 0; i < 256; i++)
        img->palette.push_back(newColor(i, 255 - i, i / 2, (i * 37) % 256));
    return Value::of(img);
}

ColorFields colorAt(int64_t x, int64_t y) {
    return newColor(mix(x, y, 0), mix(x, y, 1), mix(x, y, 2), mix(x, y, 3));
}

Value pixmapTile(int32_t w, int32_t h) {
    auto pm = Pixmap::make(h, w);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            pm->put(y, x, colorAt(x, y));
    return Value::of(pm);
}

Value matrixTile(int32_t w, int32_t h) {
    auto m = newMat2C(h, w);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            m->put(y, x, colorAt(x, y));
    return Value::of(m);
}

// The word the rasteriser should show for pixel (x, y) of a source, counted from its corner.
uint32_t sourceWord(const Value& v, int32_t x, int32_t y) {
    if (const auto* img = v.as<Image>()) {
        const Rgba16 c = img->at16(img->bounds.min.x + x, img->bounds.min.y + y);
        return ((c.a >> 8) << 24) | ((c.r >> 8) << 16) | ((c.g >> 8) << 8) | (c.b >> 8);
    }
    if (const auto* m = v.as<Mat2C>()) return packPixel(m->at(y, x));
    const RgbaImage& img = v.as<Pixmap>()->image();
    return img.pixels()[static_cast<size_t>(y) * static_cast<size_t>(img.width())
        + static_cast<size_t>(x)];
}

int32_t widthOf(const Value& v) {
    if (const auto* img = v.as<Image>()) return img->width();
    if (const auto* m = v.as<Mat2C>()) return m->shape.cols;
    return v.as<Pixmap>()->cols();
}

int32_t heightOf(const Value& v) {
    if (const auto* img = v.as<Image>()) return img->height();
    if (const auto* m = v.as<Mat2C>()) return m->shape.rows;
    return v.as<Pixmap>()->rows();
}

int64_t floorMod(int64_t a, int64_t m) {
    return ((a % m) + m) % m;
}

// Fills the whole pixmap with the current fill alone.
void fillAll(Painter& p) {
    p.state().stroke->setLineStyle("none");
    const ImageRect& b = p.pixmap().image().bounds;
    drawShape(p,
        rectAt((b.min.x + b.max.x) / 2.0, (b.min.y + b.max.y) / 2.0, b.max.x - b.min.x + 4.0,
            b.max.y - b.min.y + 4.0));
}

void fillWithTile(Painter& p, const Value& tile, float zoom) {
    Fill& f = *p.state().fill;
    f.setStyle("tile");
    f.setTileImage(tile);
    f.setTileZoom(zoom);
    fillAll(p);
}

TEST_F(PainterTest, TilesOfEveryKindAndSizeRepeatFromPixelZero) {
    struct Case {
        const char* name;
        Value tile;
        float zoom;
    };
    const Case cases[] = {
        {"picture RGBA", picture(ColorModel::RGBA, 3, 2), 1},
        {"picture NRGBA", picture(ColorModel::NRGBA, 3, 3), 1},
        {"picture YCbCr", picture(ColorModel::YCbCr, 5, 3), 1},
        {"picture Gray", picture(ColorModel::Gray, 7, 2), 1},
        {"picture Gray16", picture(ColorModel::Gray16, 3, 2), 1},
        {"picture Palette", picture(ColorModel::Palette, 4, 4), 1},
        {"picture RGBA16", picture(ColorModel::RGBA16, 2, 3), 1},
        {"picture NRGBA16", picture(ColorModel::NRGBA16, 3, 2), 1},
        {"pixmap", pixmapTile(3, 2), 1},
        {"matrix", matrixTile(3, 2), 1},
        // Past the size that a fill keeps as words: sampled where it is drawn.
        {"picture past the kept size", picture(ColorModel::YCbCr, 2100, 2100), 1},
        // Sides the rasteriser cannot repeat, at zoom 1 and scaled.
        {"picture 32767 wide", picture(ColorModel::Gray, 32767, 2), 1},
        {"picture 40000 wide", picture(ColorModel::YCbCr, 40000, 3), 1},
        {"pixmap 40000 tall", pixmapTile(2, 40000), 1},
        {"matrix 33000 wide", matrixTile(33000, 2), 1},
        {"picture 40000 wide at half", picture(ColorModel::YCbCr, 40000, 3), 0.5F},
        {"picture 65534 wide at half", picture(ColorModel::RGBA, 65534, 2), 0.5F},
    };
    // Pixmaps whose pixels start at (0, 0) and end there: the second shows the tiles' far edges.
    const std::pair<int32_t, int32_t> sizes[] = {{40, 24}, {-40, -24}};
    for (const Case& c : cases) {
        for (auto [cols, rows] : sizes) {
            auto p = Painter::make(Pixmap::make(rows, cols));
            fillWithTile(*p, c.tile, c.zoom);
            const int32_t sw = widthOf(c.tile), sh = heightOf(c.tile);
            const auto w
                = static_cast<int32_t>(std::max(1.0, std::round(sw * static_cast<double>(c.zoom))));
            const auto h
                = static_cast<int32_t>(std::max(1.0, std::round(sh * static_cast<double>(c.zoom))));
            const ImageRect& b = p->pixmap().image().bounds;
            int32_t wrong = 0;
            for (int32_t y = b.min.y; y < b.max.y; y++) {
                for (int32_t x = b.min.x; x < b.max.x; x++) {
                    // The scaled tile's pixel, by the nearest pixel of the source.
                    const int64_t tx = floorMod(x, w) * sw / w;
                    const int64_t ty = floorMod(y, h) * sh / h;
                    const uint32_t want
                        = sourceWord(c.tile, static_cast<int32_t>(tx), static_cast<int32_t>(ty));
                    if (pixelAt(*p, x, y) != want && wrong++ < 3)
                        ADD_FAILURE()
                            << c.name << " on " << cols << "×" << rows << " at " << x << "," << y
                            << ": " << std::hex << pixelAt(*p, x, y) << " want " << want;
                }
            }
            EXPECT_EQ(wrong, 0) << c.name << " on " << cols << "×" << rows;
        }
    }
}

TEST_F(PainterTest, APictureTileIsTurnedIntoWordsOnceAndOtherSourcesAreReadWhereTheyLie) {
    auto p = newPainter(8, 8);
    Fill& f = *p->state().fill;
    // A picture is read once and its words kept while it is the tile.
    const Value small = picture(ColorModel::YCbCr, 3, 2);
    fillWithTile(*p, small, 1);
    const auto kept = f.tilePatternImage();
    ASSERT_NE(kept, nullptr);
    fillAll(*p);
    EXPECT_EQ(f.tilePatternImage(), kept);
    fillWithTile(*p, picture(ColorModel::YCbCr, 3, 2), 1);
    EXPECT_NE(f.tilePatternImage(), kept);
    // A larger picture is never copied whole at zoom 1, nor is a pixmap or a colour matrix,
    // whose changes show at the next fill.
    fillWithTile(*p, picture(ColorModel::Gray, 2100, 2100), 1);
    EXPECT_EQ(f.tilePatternImage(), nullptr);
    const Value live[] = {pixmapTile(3, 2), matrixTile(3, 2)};
    const ColorFields red = newColor(255, 0, 0, 255);
    for (const Value& tile : live) {
        fillWithTile(*p, tile, 1);
        EXPECT_EQ(f.tilePatternImage(), nullptr);
        EXPECT_NE(pixelAt(*p, 5, 5), packPixel(red));
        if (auto* pm = tile.as<Pixmap>()) pm->put(1, 2, red);
        if (auto* m = tile.as<Mat2C>()) m->put(1, 2, red);
        fillAll(*p);
        EXPECT_EQ(pixelAt(*p, 5, 5), packPixel(red)) << (tile.as<Pixmap>() ? "pixmap" : "matrix");
    }
}

// A pixmap holding the tile as scaleTile copies it, which a fill repeats at zoom 1 as it
// repeats a kept copy.
Value scaledCopyOf(const Value& tile, float zoom) {
    const auto t = scaleTile(TileView::of(tile), static_cast<double>(zoom), "test");
    auto pm = Pixmap::make(t->height, t->width);
    std::copy(t->pixels.begin(), t->pixels.end(), pm->image().pixels().begin());
    return Value::of(pm);
}

// A zoomed tile whose copy would pass the kept size, or a side the rasteriser repeats, is
// sampled where the shape covers it, and shows the pixels its copy would.
TEST_F(PainterTest, ZoomedTilesPastTheKeptSizeShowTheirScaledCopyWithoutOne) {
    struct Case {
        const char* name;
        Value tile;
        float zoom;
        // Whether the fill keeps the scaled copy.
        bool kept;
    };
    const Case cases[] = {
        {"pixmap 3×3 at 2.5", pixmapTile(3, 3), 2.5F, true},
        {"picture 300×300 at 7.3", picture(ColorModel::YCbCr, 300, 300), 7.3F, false},
        {"matrix 290×290 at 7.5", matrixTile(290, 290), 7.5F, false},
        {"pixmap 7×5 at 400", pixmapTile(7, 5), 400, false},
        {"picture 2600×2600 at 0.81", picture(ColorModel::Gray, 2600, 2600), 0.81F, false},
        {"picture 65534×2 at half", picture(ColorModel::RGBA, 65534, 2), 0.5F, false},
        {"picture 2×65534 at half", picture(ColorModel::NRGBA, 2, 65534), 0.5F, false},
    };
    ShapeArgs ellipse;
    ellipse.kind = ShapeKind::Ellipse;
    ellipse.center = {61.5, 30.2};
    ellipse.rx = 33.3;
    ellipse.ry = 21.7;
    ellipse.degrees = 20;
    const ShapeArgs shapes[] = {circleAt(30.3, 20.6, 17.2), rectAt(50, 32, 70, 40, 30), ellipse};
    // Pixmaps whose pixels start at (0, 0) and end there.
    const std::pair<int32_t, int32_t> sizes[] = {{96, 64}, {-96, -64}};
    for (const Case& c : cases) {
        const Value copy = scaledCopyOf(c.tile, c.zoom);
        for (auto [cols, rows] : sizes) {
            for (const ShapeArgs& shape : shapes) {
                bool kept = false;
                const auto draw = [&](const Value& tile, float zoom) {
                    auto p = Pixmap::make(rows, cols);
                    auto painter = Painter::make(p);
                    Fill& f = *painter->state().fill;
                    f.setStyle("tile");
                    f.setTileImage(tile);
                    f.setTileZoom(zoom);
                    painter->state().stroke->setLineStyle("none");
                    ShapeArgs s = shape;
                    s.center.x += p->image().bounds.min.x;
                    s.center.y += p->image().bounds.min.y;
                    drawShape(*painter, s);
                    kept = f.tilePatternImage() != nullptr;
                    return std::vector<uint32_t>(
                        p->image().pixels().begin(), p->image().pixels().end());
                };
                const auto got = draw(c.tile, c.zoom);
                EXPECT_EQ(kept, c.kept) << c.name;
                const auto want = draw(copy, 1);
                size_t differ = 0, inked = 0;
                for (size_t i = 0; i < got.size(); i++) {
                    differ += got[i] != want[i];
                    inked += got[i] != 0;
                }
                EXPECT_EQ(differ, 0u) << c.name << " on " << cols << "×" << rows;
                EXPECT_GT(inked, 500u) << c.name << " on " << cols << "×" << rows;
            }
        }
    }
}

// A 3×3 tile at zoom 5000 would be 15000×15000 pixels scaled: a small circle filled with it
// costs the circle, not the scaled tile.
TEST_F(PainterTest, AHugelyZoomedTileCostsTheAreaItFills) {
    auto p = newPainter(24, 24);
    const Value tile = pixmapTile(3, 3);
    Fill& f = *p->state().fill;
    f.setStyle("tile");
    f.setTileImage(tile);
    f.setTileZoom(5000);
    p->state().stroke->setLineStyle("none");
    const int64_t growth = peakGrowthOf([&] { drawShape(*p, circleAt(12, 12, 5)); });
    EXPECT_EQ(f.tilePatternImage(), nullptr);
    EXPECT_EQ(pixelAt(*p, 12, 12), sourceWord(tile, 0, 0));
    if (growth < 0) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_LT(growth, int64_t {64} << 20);
}

// A fill sampled in bands, with its outline stroked on the kept path, must match the same fill
// from a repeated tile of the same colour, which the rasteriser draws in one piece.
TEST_F(PainterTest, FillsSampledInManyBandsMatchOneRepeatedFillPixelForPixel) {
    const int32_t width = 512;
    const int32_t height = 3 * static_cast<int32_t>(kSampledBandPixels / width) + 100;
    const ColorFields colour = newColor(200, 120, 40, 255);
    const auto drawWith = [&](const std::function<void(Fill&)>& set) {
        auto p = newPainter(width, height);
        set(*p->state().fill);
        p->state().stroke->setLineWidth(3);
        ShapeArgs s;
        s.kind = ShapeKind::Ellipse;
        s.center = {width / 2.0 + 0.3, height / 2.0 + 0.7};
        s.rx = width / 2.0 - 10;
        s.ry = height / 2.0 - 10;
        drawShape(*p, s);
        return p;
    };
    auto uniform = Pixmap::make(2, 2);
    uniform->fill(colour);
    const auto reference = drawWith([&](Fill& f) {
        f.setStyle("tile");
        f.setTileImage(Value::of(uniform));
    });
    auto matrix = newMat2C(2, 2);
    for (ColorFields& c : matrix->cells())
        c = colour;
    auto gray = makeRef<Image>(ColorModel::Gray, ImageRect {{0, 0}, {40000, 1}});
    std::fill(gray->pix.begin(), gray->pix.end(), uint8_t {200});
    const ColorFields grey = newColor(200, 200, 200, 255);
    auto greyTile = Pixmap::make(1, 1);
    greyTile->fill(grey);
    struct Case {
        const char* name;
        std::function<void(Fill&)> set;
        Ref<Painter> want;
    };
    const Case cases[] = {
        {"matrix tile",
            [&](Fill& f) {
                f.setStyle("tile");
                f.setTileImage(Value::of(matrix));
            },
            reference},
        {"checker cells past the repeated size",
            [&](Fill& f) {
                f.setStyle("checkerboard");
                f.setCheckerSize(100);
                f.color = f.color2 = colour;
            },
            reference},
        {"picture past the repeated side",
            [&](Fill& f) {
                f.setStyle("tile");
                f.setTileImage(Value::of(gray));
            },
            drawWith([&](Fill& f) {
                f.setStyle("tile");
                f.setTileImage(Value::of(greyTile));
            })},
    };
    for (const Case& c : cases) {
        auto p = drawWith(c.set);
        const auto got = p->pixmap().image().pixels();
        const auto want = c.want->pixmap().image().pixels();
        ASSERT_EQ(got.size(), want.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.size(); i++)
            differ += got[i] != want[i];
        EXPECT_EQ(differ, 0u) << c.name;
        EXPECT_NE(alphaAt(*p, width / 2, height / 2), 0) << c.name;
    }
}

} // namespace
} // namespace orvek::graphics::painter_test
