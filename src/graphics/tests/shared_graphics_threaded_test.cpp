// The graphics objects a pip can be handed and change, shared by two pips that change them at
// once: painters and their records, mini painters, pixmaps, palettes, blit parameters and
// sources, and the matrices. Such a program is wrong, but it ends with the changes made in some
// order (each member holds its object's lock once threads may share values) or with a fault that
// names the object, never with an abort in the rasteriser, a corrupted heap or a lost write; the
// sanitizer builds watch the memory and the races.
#include "session/tests/pip_session_fixture.h"

#include <ostream>
#include <string>

namespace orvek {
namespace {

struct SharedGraphicsCase {
    const char* name;
    // The changes each pip makes.
    int changes;
    // Leaves the shared object on the data stack.
    const char* make;
    // One change, made with the pip's ordinal (0 or 1) and its counter i on the data stack, i on
    // top, and the object on top of the y stack; it leaves the ordinal and i.
    const char* change;
    // Follows the object on the data stack to leave its count there.
    const char* count;
    // The count once both pips are done.
    std::string want;
    // The fault a run may end with instead, when two pips meet in one step; empty where every
    // change is kept.
    const char* fault = "";
};

std::ostream& operator<<(std::ostream& os, const SharedGraphicsCase& c) {
    return os << c.name;
}

// As testing::twoPipsChanging, with each pip told its ordinal, so that the two can write
// neighbouring cells.
std::string twoPipsApart(const SharedGraphicsCase& c) {
    const std::string n = std::to_string(c.changes);
    return std::string(": worker >xs x:.c >ys x:.ids pipe> 0 begin dup ") + n + " < while "
        + c.change + " 1 + repeat drop drop ydrop 1 x:.done >pipe xdrop ;\n"
        + ": go Pip.newPipParams^ >xs " + c.make + " x:.c! 8 pipe::new x:.done!\n"
        + "  2 pipe::new x:.ids! 0 x:.ids >pipe 1 x:.ids >pipe\n"
        + "  x:peek spawn: worker x:peek spawn: worker\n"
        + "  x:.done pipe> drop x:.done pipe> drop x:.c" + c.count + " $ xdrop ;\n" + "go\n";
}

class SharedGraphicsThreaded
    : public testing::PipSession<::testing::TestWithParam<SharedGraphicsCase>> { };

TEST_P(SharedGraphicsThreaded, TwoPipsChangingOneKeepEveryChangeOrFault) {
    const SharedGraphicsCase& c = GetParam();
    const std::string source = twoPipsApart(c);
    const std::string out = run(source);
    if (*c.fault != '\0' && out.find(c.fault) != std::string::npos) return;
    EXPECT_EQ(out, c.want) << source;
}

// The red component of pixel (32, 32) of a pixmap, and the alpha of that pixel of a painter's
// pixmap: 255 once a whole circle covers it, whichever pip's colour was the fill's then.
constexpr const char* kRedAtCentre = " .toMat2C^ >ys 32 32 y:@[] .r ydrop";
constexpr const char* kPainterAlphaAtCentre = " .pixmap.toMat2C^ >ys 32 32 y:@[] .a ydrop";
// The sum of a matrix's cells, by its iterator and, for the bit matrix, by flat index.
constexpr const char* kCellSum = " 0 swap foreach i + /foreach";
constexpr const char* kBitSum = " >ys 0 0 31 range foreach i y:@() + /foreach ydrop";
// Stores the column's number into a cell of row 0 and reads it back; the row sums to 2016.
constexpr const char* kStoreColumn = "dup 64 % dup 0 swap y:![] 0 over 64 % y:@[] drop";
// Packed cells, one word of them, each written by one pip only, which counts in it: a nibble
// goes up by one, modulo 16, and a bit flips. A write that another pip's write of a neighbour
// undid shows in the count.
constexpr const char* kCountInOwnNibble = "dup 4 % 2 * 2 pick + dup y:@() 1 + 16 % swap y:!()";
constexpr const char* kFlipOwnBit = "dup 16 % 2 * 2 pick + dup y:@() 1 swap - swap y:!()";

INSTANTIATE_TEST_SUITE_P(Kinds, SharedGraphicsThreaded,
    ::testing::Values(
        // A painter's context, its records and its saved states, changed while the other pip
        // draws with them: the context is one path and one set of settings. A circle may be
        // filled in either pip's colour (one pip's blue falls between the other's red and its
        // circle), but it is filled whole.
        SharedGraphicsCase {"PainterShapes", 2000, "64 64 Painter.new^",
            "Color.red y:.fill.color! FillStyle.solid y:.fill.style! 32 32 12 y:.circle^ "
            "Color.blue y:.fill.color! 8 8 40 20 y:.rect^ 4 60 60 60 y:.line^ Color.green 1 1 "
            "y:.pixelC^",
            kPainterAlphaAtCentre, "255"},
        SharedGraphicsCase {"PainterSavedStates", 2000, "64 64 Painter.new^",
            "y:.push^ Color.green y:.stroke.color! 3 y:.stroke.lineWidth! LineStyle.dash "
            "y:.stroke.lineStyle! 4 4 60 60 y:.line^ y:.pop^",
            " .stroke.lineWidth", "1.0"},
        SharedGraphicsCase {"PainterFonts", 1000, "64 64 Painter.new^",
            "\"bold\" 14 y:.font.setFamilyAndSize^ \"Ab\" 32 32 y:.text^ \"mono\" 12 "
            "y:.font.setFamilyAndSize^ \"wrapped words\" 2 2 30 y:.textWrap^",
            " .font.family", "mono"},
        SharedGraphicsCase {"PainterTiles", 1000, "64 64 Painter.new^",
            "FillStyle.tile y:.fill.style! 8 8 Pixmap.new^ y:.fill.tileImage! 32 32 10 y:.circle^ "
            "4 4 Mat2c.new^ y:.fill.tileImage! 2 y:.fill.tileZoom! 32 32 10 y:.circle^ "
            "1 y:.fill.tileZoom! y:.pixmap y:.fill.tileImage! 32 32 10 y:.circle^",
            " .fill.tileZoom", "1.0"},
        // One pip builds paths through the painter's builder while the other changes the
        // records that write the same context.
        SharedGraphicsCase {"PathBuilderBesideRecords", 1000, "64 64 Painter.new^",
            "over 0 == if y:.pathBuilder.startSolid^ 4 4 y:.pathBuilder.moveTo^ 60 8 "
            "y:.pathBuilder.lineTo^ 30 40 10 0 180 y:.pathBuilder.arc^ y:.pathBuilder.end^ else "
            "3 y:.stroke.lineWidth! LineStyle.dot y:.stroke.lineStyle! \"bold\" 10 "
            "y:.font.setFamilyAndSize^ 2 y:.stroke.lineWidth! LineStyle.solid y:.stroke.lineStyle! "
            "then",
            " .stroke.lineWidth", "2.0"},
        // Two painters of one pixmap, and its own members.
        SharedGraphicsCase {"PixmapOfTwoPainters", 500, "64 64 Pixmap.new^",
            "y:peek Painter.newWithPixmap^ >zs Color.red z:.fill.color! FillStyle.solid "
            "z:.fill.style! 32 32 12 z:.circle^ z:.clear^ 32 32 12 z:.circle^ zdrop "
            "Color.blue 0 0 y:![]",
            kRedAtCentre, "255"},
        SharedGraphicsCase {"PixmapMembers", 2000, "64 64 Pixmap.new^",
            "Color.red 0 2 pick 64 % y:![] 3 4 y:.setViewOrigin^ 1 1 y:.viewToWorld^ drop "
            "Color.green y:.fill^ y:.toMat2C^ drop Color.red over y:!() 0 0 y:.setViewOrigin^",
            " .viewOrigin.x", "0.0"},
        SharedGraphicsCase {"PixmapSavesAndBlits", 300, "64 64 Pixmap.new^",
            "\"/dev/null\" y:.savePngToFile^ Palette4.new^ 8 8 Mat2i4.new^ 2 2 y:.blit4^ "
            "Palette8.new^ 8 8 Mat2u8.new^ 1 1 y:.blit8^ 2 2 Mat2c.new^ 0 0 y:.blitC^",
            " .rows", "64"},
        // The records of a blit and the matrices and palettes a source holds, replaced while
        // the other pip blits with them.
        SharedGraphicsCase {"BlitSrc", 2000, "Palette8.new^ 4 4 Mat2u8.new^ BlitSrc.new8^",
            "4 4 Mat2u8.new^ y:.mat! Palette8.new^ y:.pal! 8 8 Pixmap.new^ >zs y:peek 1 1 z:.blit^ "
            "zdrop",
            " .mat.rows", "4"},
        SharedGraphicsCase {"BlitParams", 2000, "BlitParams.new^",
            "1 y:.op! 0 y:.mask! 2 y:.cellPx! y:.op drop Palette1.new^ 2 2 Mat2i1.new^ "
            "BlitSrc.new1^ 8 8 Pixmap.new^ >zs y:peek 0 0 z:.blitWithOverrides^ zdrop",
            " .cellPx", "2"},
        SharedGraphicsCase {"Palette1", 5000, "Palette1.new^",
            "Color.red 1 y:!() 1 y:@() drop Color.red 0 y:!()", " >ys 1 y:@() .r ydrop", "255"},
        SharedGraphicsCase {"Palette4", 5000, "Palette4.new^", "Color.red 9 y:!() 9 y:@() drop",
            " >ys 9 y:@() .r ydrop", "255"},
        SharedGraphicsCase {"Palette8", 5000, "Palette8.new^", "Color.red 200 y:!() 200 y:@() drop",
            " >ys 200 y:@() .r ydrop", "255"},
        // A mini painter's ink and cursor, and the matrix its source holds, replaced while the
        // other pip draws into it.
        SharedGraphicsCase {"Minipaint", 2000,
            "Palette4.new^ 16 16 Mat2i4.new^ BlitSrc.new4^ Minipaint.new^",
            "over 1 + y:.ink! 8 8 6 y:.fillCircle^ 0 0 y:.setCursor^ \"ab\" y:.print^ 3 3 "
            "y:.pixel^ 0 15 15 0 y:.drawLine^",
            " .width", "16"},
        SharedGraphicsCase {"MinipaintTargets", 2000,
            "Palette1.new^ 16 16 Mat2i1.new^ BlitSrc.new1^ Minipaint.new^",
            "16 16 Mat2i1.new^ y:.blitSrc.mat! 8 8 6 y:.fillCircle^ 1 1 14 14 y:.drawRect^",
            " .height", "16"},
        // Cells: each pip stores the column's number into row 0 and reads it back, or counts
        // in its own half of neighbouring packed cells, which share a word.
        SharedGraphicsCase {"Mat2u8", 20000, "2 64 Mat2u8.new^", kStoreColumn, kCellSum, "2016"},
        SharedGraphicsCase {"Mat2f", 20000, "2 64 Mat2f.new^", kStoreColumn, kCellSum, "2016.0"},
        SharedGraphicsCase {"Mat2c", 20000, "2 64 Mat2c.new^",
            "dup 64 % Color.red 0 rot y:![] 0 over 64 % y:@[] drop", " >ys 0 63 y:@[] .r ydrop",
            "255"},
        // 1000 steps of each nibble leave 8 in each, and 251 flips of each bit leave it set.
        SharedGraphicsCase {"Mat2i4", 4000, "1 8 Mat2i4.new^", kCountInOwnNibble, kCellSum, "64"},
        SharedGraphicsCase {"Mat2i1", 4016, "1 32 Mat2i1.new^", kFlipOwnBit, kBitSum, "32"}),
    [](const ::testing::TestParamInfo<SharedGraphicsCase>& c) {
        return std::string(c.param.name);
    });

} // namespace
} // namespace orvek
