// Matrices from the host side: the shape checks and the bound of their cells, addressing, the
// packing of the bit and nibble matrices, iteration and the fold of `wrap`.
#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "graphics/mat_proto.h"
#include "kernel/tests/test_support.h"

namespace orvek::graphics {
namespace {

using orvek::testing::faultOf;

// Expected texts are compared whole, and an empty string means the shape is accepted. Only the 1×1
// case here gets a matrix; the other shapes fault inside make.
TEST(Mat2, ShapesAreRefusedBeforeAnythingIsAllocated) {
    struct Case {
        int32_t rows, cols;
        const char* fault;
    };
    // The products must be judged wider than 32 bits: 65536×65536 is 2^32, which would wrap to 0,
    // and 2147483647×2 would wrap to -2. 46341×46341 is 2147488281, just past the largest Int,
    // 2147483647.
    const Case cases[] = {
        {1, 1, ""},
        {0, 5, "Mat2: rows and cols must be > 0, got 0×5"},
        {3, -1, "Mat2: rows and cols must be > 0, got 3×-1"},
        {65536, 65536, "Mat2: 65536×65536 is too large"},
        {2147483647, 2, "Mat2: 2147483647×2 is too large"},
        {46341, 46341, "Mat2: 46341×46341 is too large"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(faultOf([&] { (void)Mat2<MatElem::I32>::make(c.rows, c.cols); }), c.fault)
            << c.rows << "x" << c.cols;
    }
    // The one bound of a shape is the cell count an Int holds, whatever the cells' width:
    // measured here without allocating.
    const Case countCases[] = {
        {2147483647, 1, ""},
        {1, 268435457, ""},
        {46340, 46340, ""},
        {65536, 32768, "Mat2u8: 65536×32768 is too large"},
        {46341, 46341, "Mat2u8: 46341×46341 is too large"},
    };
    // The accepted shapes sit at or under the bound: 46340×46340 is 2147395600 cells, while
    // 65536×32768 is 2^31, one cell too many. The row of 268435457 is 2^28 + 1 cells, so
    // multiplying by the 8 passed here would overflow an Int, yet it passes because cells alone
    // are counted.
    for (const Case& c : countCases) {
        EXPECT_EQ(faultOf([&] { requireMatShape("Mat2u8", c.rows, c.cols, 8); }), c.fault)
            << c.rows << "x" << c.cols;
    }
    EXPECT_EQ(
        faultOf([] { (void)Mat2i1::make(65536, 65536); }), "Mat2i1.new: 65536×65536 is too large");
    EXPECT_EQ(faultOf([] { (void)Mat2i4::make(0, 1); }),
        "Mat2i4.new: rows and cols must be > 0, got 0×1");
}

// A matrix of a quarter gigabyte, below the cell bound, is made and reaches its last cell.
TEST(Mat2, AMatrixOfMoreThanTwoToTheTwentyEightCellsIsMade) {
    Ref<Mat2<MatElem::U8>> m;
    // 16384×16385 is 268451840 cells, 2^28 + 16384. The last one has flat index 16383×16385 +
    // 16384 = 268451839, and its left neighbour must stay 0 after the write.
    ASSERT_EQ(faultOf([&] { m = Mat2<MatElem::U8>::make(16384, 16385); }), "");
    EXPECT_EQ(m->len(), 16384 * 16385);
    m->put(16383, 16384, 7);
    EXPECT_EQ(m->atFlat(m->len() - 1), 7);
    EXPECT_EQ(m->at(16383, 16383), 0);
}

// A flat index is row × cols + col, so in a 2×3 matrix (1,2) is 1×3 + 2 = 5. Flat and two-part
// addresses are each checked against their own range, negatives included, and fresh cells read as
// null or as the zero colour.
TEST(Mat2, CellsAreRowMajorAndAddressedOnlyInsideTheShape) {
    auto m = Mat2<MatElem::U8>::make(2, 3);
    EXPECT_EQ(m->index(1, 0), 3);
    EXPECT_EQ(m->index(1, 2), 5);
    m->put(1, 2, 200);
    EXPECT_EQ(m->atFlat(5), 200);
    EXPECT_EQ(faultOf([&] { m->atFlat(6); }), "Mat2: index 6 out of range for len 6");
    EXPECT_EQ(faultOf([&] { m->putFlat(-1, 1); }), "Mat2: index -1 out of range for len 6");
    EXPECT_EQ(faultOf([&] { m->at(2, 0); }), "Mat2: index (2,0) out of range [0,2)×[0,3)");
    auto one = Mat2<MatElem::Any>::make(1, 1);
    EXPECT_TRUE(one->at(0, 0).isNull());
    EXPECT_EQ(faultOf([&] { one->at(0, 1); }), "Mat2: index (0,1) out of range [0,1)×[0,1)");
    EXPECT_EQ(faultOf([&] { one->at(-1, 0); }), "Mat2: index (-1,0) out of range [0,1)×[0,1)");
    auto colours = Mat2<MatElem::Color>::make(1, 2);
    EXPECT_EQ(colours->at(0, 1), ColorFields {});
}

TEST(Mat2, IterationVisitsEveryCellInFlatOrderAndThenStops) {
    auto m = Mat2<MatElem::I8>::make(2, 3);
    for (int32_t i = 0; i < 6; i++)
        m->putFlat(i, static_cast<int8_t>(i - 3));
    Value it = m->getIter();
    Iterator* iter = it.asObject()->asIterator();
    // The iterator starts before the first cell, so getNext must succeed before current is read.
    // Once exhausted it keeps answering false.
    std::string seen;
    while (iter->getNext())
        seen += format("%v ", iter->current());
    EXPECT_EQ(seen, "-3 -2 -1 0 1 2 ");
    EXPECT_FALSE(iter->getNext());
    EXPECT_FALSE(iter->getNext());
}

// 3×11 gives 33 cells, one more than a word holds, so (2,10), flat index 32, lands alone in bit 0
// of word 1. Writing 5 stores a single 1 bit.
TEST(Mat2, BitCellsPackThirtyTwoToAWord) {
    auto m = Mat2i1::make(3, 11);
    EXPECT_EQ(m->words().size(), 2u);
    const Mat2i1::BitIndex b = m->cellBitIndex(2, 10);
    EXPECT_EQ(b.word, 1);
    EXPECT_EQ(b.bit, 0);
    m->put(2, 10, 5);
    EXPECT_EQ(m->words()[1], 1u);
    EXPECT_EQ(m->atFlat(32), 1);
    m->putFlat(31, 1);
    EXPECT_EQ(m->words()[0], 0x80000000u);
    // Clearing a bit must leave the other word's top bit, set through flat index 31, as it was.
    m->put(2, 10, 0);
    EXPECT_EQ(m->words()[1], 0u);
    EXPECT_EQ(m->words()[0], 0x80000000u);
    EXPECT_EQ(faultOf([&] { m->atFlat(33); }), "Mat2i1: index (33) out of range [0,33))");
    EXPECT_EQ(faultOf([&] { m->at(3, 0); }), "Mat2i1: index (3,0) out of range [0,3)×[0,11)");
}

TEST(Mat2, NibbleWritesKeepTheirNeighbours) {
    auto m = Mat2i4::make(3, 3);
    EXPECT_EQ(m->words().size(), 2u);
    // Cell k takes the four bits from 4k up, so the values 1 to 8 read from right to left in the
    // hex word.
    for (int32_t k = 0; k < 8; k++)
        m->putFlat(k, k + 1);
    EXPECT_EQ(m->words()[0], 0x87654321u);
    const Mat2i4::NibbleIndex n = m->cellNibbleIndex(2, 2);
    EXPECT_EQ(n.word, 1);
    EXPECT_EQ(n.shift, 0);
    m->put(2, 2, 15);
    // (1,1) is flat index 4, bits 16 to 19: the 5 becomes 0 and the digits around it stay.
    m->put(1, 1, 0);
    EXPECT_EQ(m->words()[0], 0x87604321u);
    EXPECT_EQ(m->words()[1], 15u);
    // Values outside 0..15 fault instead of being cut to four bits, and cell 0 still holds its 1
    // afterwards.
    EXPECT_EQ(faultOf([&] { m->put(0, 0, 16); }), "Mat2i4: value 16 out of range 0..15");
    EXPECT_EQ(faultOf([&] { m->putFlat(0, -1); }), "Mat2i4: value -1 out of range 0..15");
    EXPECT_EQ(m->atFlat(0), 1);
    EXPECT_EQ(faultOf([&] { m->atFlat(9); }), "Mat2i4: index (9) out of range [0,9))");
}

class WrapTest : public orvek::testing::LocalFrameTest { };

TEST_F(WrapTest, FoldsARowAndAColumnIntoTheShape) {
    struct Case {
        Value r, c;
        int32_t rows, cols;
        const char* want;
    };
    // The fold takes the sign of the divisor, so -1 in 4 rows gives 3, and -2147483648 in 3 rows
    // gives 1. In the failing cases, the text after the bar is what stays on the stack: a column
    // of the wrong type is consumed while the row remains, and a zero row count leaves nothing.
    const Case cases[] = {
        {Value::ofInt(-1), Value::ofInt(-1), 4, 6, "3 5"},
        {Value::ofInt(4), Value::ofInt(6), 4, 6, "0 0"},
        {Value::ofInt(-8), Value::ofInt(13), 4, 6, "0 1"},
        {Value::ofInt(9), Value::ofInt(-5), 4, 1, "1 0"},
        {Value::ofInt(-2147483647 - 1), Value::ofInt(2147483647), 3, 7, "1 1"},
        {Value::ofInt(1), Value::ofUint(1), 4, 6, "! type mismatch: expected Int, got uint | 1"},
        {Value::ofInt(1), Value::ofInt(1), 0, 6, "! divide by zero | "},
    };
    for (const Case& c : cases) {
        ValueStack& ds = run->rp->dataStack;
        // The cases share one stack, and both results and faults can leave values on it.
        ds.clear();
        // The row goes in first, so the column is on top when the fold runs.
        ds.push(c.r);
        ds.push(c.c);
        const std::string fault = faultOf([&] { wrapMat2dOnFrame(frame, c.rows, c.cols); });
        std::string left;
        for (int32_t i = 0; i < ds.len(); i++)
            left += format(i ? " %v" : "%v", ds.get(i));
        const std::string got = fault.empty() ? left : "! " + fault + " | " + left;
        EXPECT_EQ(got, c.want) << format("%v %v", c.r, c.c);
    }
}

} // namespace
} // namespace orvek::graphics
