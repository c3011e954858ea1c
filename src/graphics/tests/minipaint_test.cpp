// The mini painter's shapes read back from its matrix: the telling small cases, the faults of
// its targets and indexes, and properties over many radii and random triangles.
#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "graphics/minipaint.h"
#include "graphics/palette.h"
#include "kernel/tests/test_support.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <utility>

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;
using Mat2u8 = Mat2<MatElem::U8>;
using Cells = std::set<std::pair<int32_t, int32_t>>;

// A painter on a fresh eight-bit matrix of the given size.
struct Board {
    Board(int32_t rows, int32_t cols)
        : mat(Mat2u8::make(rows, cols))
        , mp(Minipaint::make(
              newBlitSrc(BlitSrcKind::Index8, Value::of(mat), Value::of(makeRef<Palette8>())))) { }
    // Declared before mp because members are initialised in declaration order and mp's source is
    // built from mat.
    Ref<Mat2u8> mat;
    Ref<Minipaint> mp;
    // Each call gives a new canvas over the same painter, so whatever it draws lands in mat, where
    // inked() and rows() read it.
    MiniCanvas canvas() { return MiniCanvas(*mp, nullptr); }
    // The (x, y) of every cell holding a non-zero index.
    Cells inked() const {
        Cells out;
        for (int32_t y = 0; y < mat->shape.rows; y++) {
            for (int32_t x = 0; x < mat->shape.cols; x++) {
                // The matrix is addressed row first, while the drawing calls and Cells put x
                // first, so the pair is swapped here.
                if (mat->at(y, x) != 0) out.insert({x, y});
            }
        }
        return out;
    }
    // Rows of '.' for index 0 and the index's digit otherwise, each row ended by '/'.
    std::string rows() const {
        std::string out;
        for (int32_t y = 0; y < mat->shape.rows; y++) {
            for (int32_t x = 0; x < mat->shape.cols; x++) {
                const int32_t v = mat->at(y, x);
                // Only the last digit is kept so that each cell stays one character wide: index 12
                // shows as '2', and index 10 as '0', still distinct from the '.' of an empty cell.
                out += v == 0 ? '.' : static_cast<char>('0' + v % 10);
            }
            out += '/';
        }
        return out;
    }
};

// Calls requireRuntime before each test body, so it has run before a Board makes its matrix and
// painter.
class MiniShapes : public ::testing::Test {
protected:
    void SetUp() override { orvek::testing::requireRuntime(); }
};

// Compares whole sets of cells, so a stray cell fails a case just as a missing one does.
TEST_F(MiniShapes, SmallShapesWriteExactlyTheirCells) {
    using Draw = std::function<void(MiniCanvas&)>;
    struct Case {
        const char* what;
        Draw draw;
        Cells want;
    };
    // The shallow line has y = x/3, giving 0, 0.33, 0.67, 1 and so the rows 0, 0, 1, 1; its
    // reverse must give the same cells. Zero radii are not treated alike: an ellipse 5 by 0 leaves
    // only its centre, while 0 by 5 draws the whole column from 6 - 5 = 1 to 6 + 5 = 11. Negative
    // radii and lengths draw nothing. The clipped span covers x = -2 to 1 and keeps 0 and 1.
    const Case cases[] = {
        {"line", [](MiniCanvas& c) { c.drawLine(0, 0, 3, 1, 1); },
            {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"line reversed", [](MiniCanvas& c) { c.drawLine(3, 1, 0, 0, 1); },
            {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"steep line", [](MiniCanvas& c) { c.drawLine(1, 0, 0, 3, 1); },
            {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
        {"vertical line upward", [](MiniCanvas& c) { c.drawLine(2, 3, 2, 1, 1); },
            {{2, 1}, {2, 2}, {2, 3}}},
        {"circle r 0", [](MiniCanvas& c) { c.drawCircle(3, 3, 0, 1); }, {{3, 3}}},
        {"circle r 1", [](MiniCanvas& c) { c.drawCircle(3, 3, 1, 1); },
            {{3, 2}, {2, 3}, {4, 3}, {3, 4}}},
        {"circle r -1", [](MiniCanvas& c) { c.drawCircle(3, 3, -1, 1); }, {}},
        {"fill circle r 1", [](MiniCanvas& c) { c.fillCircle(3, 3, 1, 1); },
            {{3, 2}, {2, 3}, {3, 3}, {4, 3}, {3, 4}}},
        {"ellipse 5 by 0", [](MiniCanvas& c) { c.drawEllipse(6, 6, 5, 0, 1); }, {{6, 6}}},
        {"ellipse 0 by 5", [](MiniCanvas& c) { c.drawEllipse(6, 6, 0, 5, 1); },
            {{6, 1}, {6, 2}, {6, 3}, {6, 4}, {6, 5}, {6, 6}, {6, 7}, {6, 8}, {6, 9}, {6, 10},
                {6, 11}}},
        {"ellipse -1", [](MiniCanvas& c) { c.fillEllipse(6, 6, -1, 3, 1); }, {}},
        {"rect 1 by 1", [](MiniCanvas& c) { c.drawRect(2, 2, 1, 1, 1); }, {{2, 2}}},
        {"span -4", [](MiniCanvas& c) { c.hSpan(5, 5, -4, 1); }, {}},
        {"span clipped", [](MiniCanvas& c) { c.hSpan(-2, 0, 4, 1); }, {{0, 0}, {1, 0}}},
        {"vertical span off the surface", [](MiniCanvas& c) { c.vSpan(-1, 0, 9, 1); }, {}},
        {"one-row triangle", [](MiniCanvas& c) { c.fillTriangle(3, 2, 1, 2, 5, 2, 1); },
            {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
        {"small triangle", [](MiniCanvas& c) { c.fillTriangle(0, 0, 2, 2, 0, 2, 1); },
            {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}}},
        {"triangle outline", [](MiniCanvas& c) { c.drawTriangle(0, 0, 2, 0, 0, 2, 1); },
            {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {0, 2}}},
        {"round rect r 1", [](MiniCanvas& c) { c.drawRoundRect(0, 0, 4, 3, 1, 1); },
            {{1, 0}, {2, 0}, {1, 2}, {2, 2}, {0, 1}, {3, 1}}},
    };
    for (const Case& c : cases) {
        // A fresh board for each case keeps earlier ink out of the comparison; 13 by 13 holds the
        // tallest shape, which reaches row 11.
        Board b(13, 13);
        MiniCanvas cv = b.canvas();
        c.draw(cv);
        EXPECT_EQ(b.inked(), c.want) << c.what;
    }
}

TEST_F(MiniShapes, ARoundRectRadiusIsOnlyEverLowered) {
    Board big(6, 12), small(6, 12);
    // The box is 10 by 4, so a radius of 10 comes down to half the shorter side, 4 / 2 = 2, and
    // must draw the same cells as an explicit 2.
    big.canvas().fillRoundRect(1, 1, 10, 4, 10, 1);
    small.canvas().fillRoundRect(1, 1, 10, 4, 2, 1);
    EXPECT_EQ(big.rows(), small.rows());
    EXPECT_EQ(small.rows(),
        "............/"
        "..11111111../"
        ".1111111111./"
        ".1111111111./"
        "..11111111../"
        "............/");
    // A negative radius stays negative: the sides reach past the corners.
    Board neg(5, 5);
    // With radius -1 the sides start at 1 - 1 = 0 and are 3 + 2 = 5 cells long, so they run across
    // the whole 5 by 5 board and cross at the box's corners.
    neg.canvas().drawRoundRect(1, 1, 3, 3, -1, 1);
    EXPECT_EQ(neg.rows(), ".1.1./11111/.1.1./11111/.1.1./");
}

TEST_F(MiniShapes, FillScreenUsesTheInkAndTheTargetsKeepTheirRanges) {
    Board b(2, 3);
    b.mp->ink = 7;
    // A background different from the ink makes a fill with the wrong one of the two show up as
    // 4s.
    b.mp->bg = 4;
    b.canvas().fillScreen(b.mp->ink);
    EXPECT_EQ(b.rows(), "777/777/");

    auto nibbles = Mat2i4::make(2, 2);
    auto mp4 = Minipaint::make(
        newBlitSrc(BlitSrcKind::Index4, Value::of(nibbles), Value::of(makeRef<Palette4>())));
    MiniCanvas c4(*mp4, nullptr);
    // A cell off the surface is dropped before its index is looked at, so even 99 raises no fault
    // here.
    EXPECT_EQ(faultOf([&] { c4.putPixel(-1, 0, 99); }), "");
    EXPECT_EQ(faultOf([&] { c4.putPixel(0, 0, 16); }),
        "Minipaint.putPixel: index 16 out of range 0..15 for Mat2i4");
    // The fault comes at the first cell inside, before any cell of the shape is written.
    EXPECT_EQ(faultOf([&] { c4.hSpan(-3, 1, 5, -1); }),
        "Minipaint.putPixel: index -1 out of range 0..15 for Mat2i4");
    // The span covers x = -3 to 1 in row 1, so its first cell inside is row 1, column 0, which
    // must still be empty after the fault.
    EXPECT_EQ(nibbles->at(1, 0), 0);
    // Column 2, row 1 is the last cell of the 2 by 3 board, so the index is checked, and 256 is
    // the first value beyond the range.
    EXPECT_EQ(faultOf([&] { b.canvas().putPixel(2, 1, 256); }),
        "Minipaint.putPixel: index 256 out of range 0..255 for Mat2u8");

    auto bits = Mat2i1::make(1, 3);
    auto mp1 = Minipaint::make(
        newBlitSrc(BlitSrcKind::Index1, Value::of(bits), Value::of(makeRef<Palette1>())));
    MiniCanvas c1(*mp1, nullptr);
    // A one-bit target does not refuse the index 2 but stores it as 1; only 0 clears a cell.
    c1.hSpan(0, 0, 3, 2);
    c1.putPixel(1, 0, 0);
    // Packs the three cells into one decimal number, so 1, 0, 1 reads as 101 and a single check
    // covers them all.
    EXPECT_EQ(bits->at(0, 0) * 100 + bits->at(0, 1) * 10 + bits->at(0, 2), 101);
}

TEST_F(MiniShapes, NewTakesOnlyIndexSourcesAndTextSizeStaysPositive) {
    auto colors = Mat2<MatElem::Color>::make(1, 1);
    // A colour source gets an empty Value in the place where the index sources carry their
    // palette.
    auto csrc = newBlitSrc(BlitSrcKind::Color, Value::of(colors), Value());
    EXPECT_EQ(faultOf([&] { (void)Minipaint::make(csrc); }),
        "Minipaint.new: BlitSrcC / full color not supported");
    EXPECT_EQ(
        faultOf([] { (void)Minipaint::make(Ref<BlitSrc>()); }), "Minipaint.new: blitSrc required");
    Board b(1, 1);
    EXPECT_EQ(b.mp->ink, 1);
    EXPECT_EQ(b.mp->bg, 0);
    EXPECT_TRUE(b.mp->wrap);
    // Sizes below 1 are raised to 1 rather than refused.
    for (int32_t s : {0, -3, 1}) {
        b.mp->setTextSize(s);
        EXPECT_EQ(b.mp->textSize(), 1) << s;
    }
}

// Every row of the shape is one unbroken run of cells.
bool oneSpanPerRow(const Cells& cells) {
    // Keeps the lowest and highest x and the number of cells for each row. Cells are sorted by x
    // before y, so those of one row do not come one after another, and the rows must be gathered
    // in maps.
    std::map<int32_t, std::pair<int32_t, int32_t>> rowRange;
    std::map<int32_t, int32_t> rowCount;
    for (const auto& [x, y] : cells) {
        auto [it, fresh] = rowRange.try_emplace(y, x, x);
        if (!fresh) {
            it->second.first = std::min(it->second.first, x);
            it->second.second = std::max(it->second.second, x);
        }
        rowCount[y]++;
    }
    for (const auto& [y, r] : rowRange) {
        // A run without gaps holds as many cells as its range is wide: x = 1, 2, 4 spans 4 columns
        // but has 3 cells, so it fails. An empty set passes.
        if (r.second - r.first + 1 != rowCount[y]) return false;
    }
    return true;
}

// Mirrors each cell in both axes through the centre: about 41, x = 38 must have a partner at 82 -
// 38 = 44. An empty set counts as symmetric.
bool symmetricAbout(const Cells& cells, int32_t cx, int32_t cy) {
    for (const auto& [x, y] : cells) {
        if (!cells.count({2 * cx - x, y}) || !cells.count({x, 2 * cy - y})) return false;
    }
    return true;
}

// std::includes needs both ranges sorted by the same order, which two sets of the same type give.
bool inside(const Cells& inner, const Cells& outer) {
    return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

TEST_F(MiniShapes, CirclesAndEllipsesAreSymmetricAndTheirOutlinesLieInTheirFills) {
    // The middle of an 83-cell side. Radius 40 reaches from 1 to 81, so clipping cannot upset the
    // symmetry.
    constexpr int32_t kC = 41;
    for (int32_t r = 0; r <= 40; r++) {
        Board outline(83, 83), filled(83, 83);
        outline.canvas().drawCircle(kC, kC, r, 1);
        filled.canvas().fillCircle(kC, kC, r, 1);
        const Cells o = outline.inked(), f = filled.inked();
        EXPECT_TRUE(symmetricAbout(o, kC, kC)) << r;
        EXPECT_TRUE(symmetricAbout(f, kC, kC)) << r;
        EXPECT_TRUE(inside(o, f)) << r;
        // Asked of the fills only, since an outline normally has a gap between its left and right
        // sides.
        EXPECT_TRUE(oneSpanPerRow(f)) << r;
    }
    // Unequal steps give mostly unequal radii, and both loops start at 0 to take in the flat
    // ellipses.
    for (int32_t rx = 0; rx <= 40; rx += 3) {
        for (int32_t ry = 0; ry <= 40; ry += 4) {
            Board outline(83, 83), filled(83, 83);
            outline.canvas().drawEllipse(kC, kC, rx, ry, 1);
            filled.canvas().fillEllipse(kC, kC, rx, ry, 1);
            const Cells o = outline.inked(), f = filled.inked();
            EXPECT_TRUE(symmetricAbout(o, kC, kC)) << rx << " " << ry;
            EXPECT_TRUE(symmetricAbout(f, kC, kC)) << rx << " " << ry;
            EXPECT_TRUE(inside(o, f)) << rx << " " << ry;
            EXPECT_TRUE(oneSpanPerRow(f)) << rx << " " << ry;
        }
    }
}

TEST_F(MiniShapes, AFilledTriangleCoversItsVerticesOneSpanARow) {
    // A fixed seed gives the same triangles on each run with the same standard library.
    std::mt19937 rng(51);
    // The surface spans 0 to 40, so vertices fall up to 5 cells beyond any edge and clipping is
    // exercised too.
    std::uniform_int_distribution<int32_t> coord(-5, 45);
    for (int32_t i = 0; i < 300; i++) {
        int32_t v[6];
        for (int32_t& c : v)
            c = coord(rng);
        Board b(41, 41);
        b.canvas().fillTriangle(v[0], v[1], v[2], v[3], v[4], v[5], 1);
        const Cells f = b.inked();
        EXPECT_TRUE(oneSpanPerRow(f));
        for (int32_t k = 0; k < 6; k += 2) {
            // A vertex off the surface cannot be inked, so only the visible ones are looked up.
            if (v[k] < 0 || v[k] > 40 || v[k + 1] < 0 || v[k + 1] > 40) continue;
            EXPECT_TRUE(f.count({v[k], v[k + 1]}))
                << v[0] << "," << v[1] << " " << v[2] << "," << v[3] << " " << v[4] << "," << v[5];
        }
    }
}

TEST_F(MiniShapes, HugeShapesStayWithinTheSurface) {
    // Far coordinates take the wide arithmetic; what lands on the surface is still drawn.
    Board b(4, 4);
    // All three shapes share this board, each with a new index, so each check also shows the later
    // shape covering the earlier one.
    MiniCanvas cv = b.canvas();
    // The top edge is 4294967294 long, more than 32 bits signed can hold. Rows 0 to 2 are still
    // far wider than the board, while row 3 has only the apex at x = 0.
    cv.fillTriangle(-2147483647, 0, 2147483647, 0, 0, 3, 1);
    EXPECT_EQ(b.rows(), "1111/1111/1111/1.../");
    // Starting at -2147483648 with a width of 4294967295, the last column is 2147483646, so the
    // board lies well inside the box.
    cv.fillRect(-2147483648LL, -2147483648LL, 4294967295LL, 4294967295LL, 2);
    EXPECT_EQ(b.rows(), "2222/2222/2222/2222/");
    // Radii whose terms pass 2^62 are walked in floating point.
    cv.fillEllipse(0, 0, 65536, 32768, 3);
    EXPECT_EQ(b.rows(), "3333/3333/3333/3333/");
}

} // namespace
} // namespace orvek::graphics
