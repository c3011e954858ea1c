// The sub-operation families: one opcode each, the sub-code selecting the handler that the
// implementing library registered. The vector and matrix families belong to the graphics
// library and fault without it.
#include "kernel/assert.h"
#include "kernel/handler_tables.h"
#include "kernel/linked_library.h"

#include <array>

namespace orvek {

namespace {

struct Family {
    Op opcode;
    const char* invalidMessage;
    int32_t size;
    // Without a handler for the sub-code: the families of the matrix library say that the
    // library is missing, the others that the sub-operation is.
    bool linearAlgebra = false;
};

// Handler tables of the families, filled by the libraries that implement them.
std::array<std::array<SubOpHandler, kSubOpFamilySize>, kAxiomCount>& familyTables() {
    static std::array<std::array<SubOpHandler, kSubOpFamilySize>, kAxiomCount> tables {};
    return tables;
}

constexpr Family kFamilies[] = {
    {Op::DtDyadic, "OpDtDyadic: invalid subcode %d", 13},
    {Op::StrOp, "OpStrOp: invalid subcode %d", 15},
    {Op::PipeOp, "OpPipeOp: invalid subcode %d", 12},
    {Op::Cast, "OpCast: invalid subcode %d", 16},
    {Op::SetOp, "OpSetOp: invalid subcode %d", 4},
    {Op::VecUnary, "OpVecUnary: invalid subcode %d", 2, true},
    {Op::VecVec, "OpVecVec: invalid subcode %d", 3, true},
    {Op::VecScalar, "OpVecScalar: invalid subcode %d", 1, true},
    {Op::MatUnary, "OpMatUnary: invalid subcode %d", 2, true},
    {Op::MatMat, "OpMatMat: invalid subcode %d", 3, true},
    {Op::MatVec, "OpMatVec: invalid subcode %d", 2, true},
    {Op::MatScalar, "OpMatScalar: invalid subcode %d", 1, true},
    {Op::MatIndex, "OpMatIndex: invalid subcode %d", 2, true},
    {Op::MatFactory, "OpMatFactory: invalid subcode %d", 1, true},
};

// The number of sub-codes of each family's opcode, 0 for every other opcode.
constexpr std::array<int32_t, kAxiomCount> kFamilySizes = [] {
    std::array<int32_t, kAxiomCount> sizes {};
    for (const Family& f : kFamilies)
        sizes[static_cast<size_t>(op(f.opcode))] = f.size;
    return sizes;
}();

constexpr bool familiesFitTheirTables() {
    for (const Family& f : kFamilies) {
        if (f.size > kSubOpFamilySize) return false;
    }
    return true;
}
static_assert(familiesFitTheirTables());

// Only the families' own opcodes are given the family handler.
const Family& familyOf(int32_t opcode) {
    const Family* found = nullptr;
    for (const Family& f : kFamilies) {
        if (op(f.opcode) == opcode) found = &f;
    }
    ORVEK_ASSERT(found);
    return *found;
}

void dispatchFamily(RunCtx& c) {
    const auto opcode = static_cast<size_t>(c.op);
    if (static_cast<uint32_t>(c.subCode) < static_cast<uint32_t>(kFamilySizes[opcode])) {
        if (SubOpHandler h = familyTables()[opcode][static_cast<size_t>(c.subCode)]) return h(c);
    }
    // A sub-code out of range, or one without a handler.
    const Family& f = familyOf(c.op);
    if (static_cast<uint32_t>(c.subCode) >= static_cast<uint32_t>(f.size))
        raisef(f.invalidMessage, c.subCode);
    SubOpHandler h = familyTables()[static_cast<size_t>(c.op)][static_cast<size_t>(c.subCode)];
    if (h) return h(c);
    if (f.linearAlgebra) raise("linear algebra (VecNf / mat::) is not available in orvek-rt-32");
    raisef("%s sub-code %d: not implemented in this build", opCodeName(c.op), c.subCode);
}

void opMathMonadic(RunCtx& c) {
    runMathMonadic(c.ds(), c.subCode);
}

constexpr OpHandlerRow kMathOps[] = {{Op::MathMonadic, opMathMonadic}};
constexpr LinkedLibrary kMathWords {"kernel/math", Library::Core, {}, kMathOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kMathWords)

bool opLeftToOuterLibraries(int32_t opcode) noexcept {
    for (const Family& f : kFamilies) {
        if (op(f.opcode) == opcode) return f.linearAlgebra;
    }
    return false;
}

void setSubOpHandler(int32_t opcode, int32_t subCode, SubOpHandler h) {
    if (handlerTablesSealed())
        raisef("handler of sub-code %d of %s set after start-up", subCode, opCodeName(opcode));
    familyTables()[static_cast<size_t>(opcode)][static_cast<size_t>(subCode)] = h;
}

void installFamilyDispatch() {
    for (const Family& f : kFamilies)
        setOpHandler(op(f.opcode), dispatchFamily);
}

} // namespace orvek
