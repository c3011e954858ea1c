// The sub-operation families: one opcode each, the sub-code selecting the handler. The
// vector and matrix opcodes have no handlers in this build.
#include "kernel/ops.h"
#include "kernel/run_loop.h"

#include <array>

namespace orvek {

namespace {

using SubOpHandler = void (*)(ValueStack&);

struct Family {
    int32_t opcode;
    const char* invalidMessage;
    int32_t size;
};

// Handler tables of the families whose subsystems register them.
std::array<std::array<SubOpHandler, 16>, kAxiomCount>& familyTables() {
    static std::array<std::array<SubOpHandler, 16>, kAxiomCount> tables {};
    return tables;
}

constexpr Family kFamilies[] = {
    {167, "OpDtDyadic: invalid subcode %d", 13},
    {168, "OpStrOp: invalid subcode %d", 15},
    {169, "OpPipeOp: invalid subcode %d", 12},
    {170, "OpCast: invalid subcode %d", 16},
    {191, "OpSetOp: invalid subcode %d", 4},
};

constexpr Family kLinearAlgebra[] = {
    {178, "OpVecUnary: invalid subcode %d", 2},
    {179, "OpVecVec: invalid subcode %d", 3},
    {180, "OpVecScalar: invalid subcode %d", 1},
    {181, "OpMatUnary: invalid subcode %d", 2},
    {182, "OpMatMat: invalid subcode %d", 3},
    {183, "OpMatVec: invalid subcode %d", 2},
    {184, "OpMatScalar: invalid subcode %d", 1},
    {185, "OpMatIndex: invalid subcode %d", 2},
    {186, "OpMatFactory: invalid subcode %d", 1},
};

const Family& familyOf(int32_t opcode) {
    for (const Family& f : kFamilies) {
        if (f.opcode == opcode) return f;
    }
    for (const Family& f : kLinearAlgebra) {
        if (f.opcode == opcode) return f;
    }
    raisef("no sub-operation family for opcode %d", opcode);
}

void dispatchFamily(RunCtx& c) {
    const Family& f = familyOf(c.op);
    if (static_cast<uint32_t>(c.subCode) >= static_cast<uint32_t>(f.size))
        raisef(f.invalidMessage, c.subCode);
    SubOpHandler h = familyTables()[static_cast<size_t>(c.op)][static_cast<size_t>(c.subCode)];
    if (!h) raisef("%s sub-code %d: not implemented in this build", opCodeName(c.op), c.subCode);
    h(c.ds());
}

void laUnavailable(RunCtx& c) {
    const Family& f = familyOf(c.op);
    if (static_cast<uint32_t>(c.subCode) >= static_cast<uint32_t>(f.size))
        raisef(f.invalidMessage, c.subCode);
    raise("linear algebra (VecNf / mat::) is not available in orvek-rt-32");
}

void opMathMonadic(RunCtx& c) {
    runMathMonadic(c.ds(), c.subCode);
}

} // namespace

void setSubOpHandler(int32_t opcode, int32_t subCode, SubOpHandler h) {
    familyTables()[static_cast<size_t>(opcode)][static_cast<size_t>(subCode)] = h;
}

void registerSubOps() {
    setOpHandler(op(Op::MathMonadic), opMathMonadic);
    for (const Family& f : kFamilies)
        setOpHandler(f.opcode, dispatchFamily);
    for (const Family& f : kLinearAlgebra)
        setOpHandler(f.opcode, laUnavailable);
}

} // namespace orvek
