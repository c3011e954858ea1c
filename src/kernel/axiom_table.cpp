// Registration of the axiom words and the sub-operation words of the six families.
#include "kernel/axiom_table.h"

#include "kernel/security.h"

#include <array>

namespace orvek {

namespace {

// Holds two constant tables, one row per axiom and one per sub-operation word, and turns them into
// the Word objects of the language. The axiom rows come from axioms.def and are checked at compile
// time to stand at the index equal to their opcode, which lets the lookups by opcode index the
// table directly after a range check. The word list and the table of host names are each built on
// first use and then shared by reference.
struct AxiomRow {
    int32_t opcode;
    const char* host;
    const char* word;
    WordFlag flags;
    uint32_t sec;
    const char* effect;
};

// The rows name their flags and security bits (either may join several names with `|`); Axiom
// is added to every row's flags.
constexpr AxiomRow kAxioms[] = {
#define AXIOM(n, host, word, flags, sec, dispatch, effect)                                         \
    {n, #host, word,                                                                               \
        WordFlag::Axiom |                                                                          \
            [] {                                                                                   \
                using enum WordFlag;                                                               \
                return flags;                                                                      \
            }(),                                                                                   \
        srBits([] {                                                                                \
            using enum SR;                                                                         \
            return sec;                                                                            \
        }()),                                                                                      \
        effect},
#include "kernel/axioms.def"
#undef AXIOM
};
static_assert(std::size(kAxioms) == kAxiomCount);

// Every row stands at the position of its opcode, so tables indexed by opcode can be made
// from the list in order.
constexpr bool rowsInOpcodeOrder() {
    // Together with the count check this means the opcodes are exactly 0 to 197, without gaps or
    // duplicates. A row with opcode 5 at index 4, for example, gives false.
    for (size_t i = 0; i < std::size(kAxioms); i++) {
        if (kAxioms[i].opcode != static_cast<int32_t>(i)) return false;
    }
    return true;
}
// Without this order, the lookups of security bits, flags and stack effects would silently answer
// with another axiom's row.
static_assert(rowsInOpcodeOrder(), "axioms.def rows must be in opcode order");

// A sub-operation word has no opcode of its own: it shares its family's opcode, and subCode tells
// the family's words apart. Two words may carry the same pair, as "str::cat" and "str::+" both do
// with 4, and codes need not follow row order: "dt::/" is 11 but stands before "dt::compare" with
// 3.
struct SubOpRow {
    const char* word;
    Op family;
    int32_t subCode;
};

// In registration order: math, date-time, string, pipe, cast and set words.
constexpr SubOpRow kSubOps[] = {
    {"sin", Op::MathMonadic, 0},
    {"cos", Op::MathMonadic, 1},
    {"tan", Op::MathMonadic, 2},
    {"asin", Op::MathMonadic, 3},
    {"acos", Op::MathMonadic, 4},
    {"atan", Op::MathMonadic, 5},
    {"sinh", Op::MathMonadic, 6},
    {"cosh", Op::MathMonadic, 7},
    {"tanh", Op::MathMonadic, 8},
    {"asinh", Op::MathMonadic, 9},
    {"acosh", Op::MathMonadic, 10},
    {"atanh", Op::MathMonadic, 11},
    {"sqrt", Op::MathMonadic, 12},
    {"cbrt", Op::MathMonadic, 13},
    {"exp", Op::MathMonadic, 14},
    {"log", Op::MathMonadic, 15},
    {"log2", Op::MathMonadic, 16},
    {"log10", Op::MathMonadic, 17},
    {"ceil", Op::MathMonadic, 18},
    {"floor", Op::MathMonadic, 19},
    {"round", Op::MathMonadic, 20},
    {"trunc", Op::MathMonadic, 21},
    {"dt::+", Op::DtDyadic, 0},
    {"dt::-", Op::DtDyadic, 1},
    {"dt::*", Op::DtDyadic, 2},
    {"dt::/", Op::DtDyadic, 11},
    {"dt::compare", Op::DtDyadic, 3},
    {"dt::<", Op::DtDyadic, 4},
    {"dt::<=", Op::DtDyadic, 5},
    {"dt::>", Op::DtDyadic, 6},
    {"dt::>=", Op::DtDyadic, 7},
    {"dt::==", Op::DtDyadic, 8},
    {"dt::<>", Op::DtDyadic, 9},
    {"dt::round", Op::DtDyadic, 10},
    {"dt::fmt", Op::DtDyadic, 12},
    {"str::len", Op::StrOp, 0},
    {"str::trimStart", Op::StrOp, 1},
    {"str::trimEnd", Op::StrOp, 2},
    {"str::trim", Op::StrOp, 3},
    {"str::cat", Op::StrOp, 4},
    {"str::+", Op::StrOp, 4},
    {"str::isEmpty", Op::StrOp, 5},
    {"str::startsWith", Op::StrOp, 6},
    {"str::endsWith", Op::StrOp, 7},
    {"str::indexOf", Op::StrOp, 8},
    {"str::split", Op::StrOp, 9},
    {"str::splitLines", Op::StrOp, 10},
    {"str::join", Op::StrOp, 11},
    {"str::toLower", Op::StrOp, 12},
    {"str::toUpper", Op::StrOp, 13},
    {"str::sub", Op::StrOp, 14},
    {"pipe::new", Op::PipeOp, 0},
    {"pipe::cap", Op::PipeOp, 1},
    {"pipe::len", Op::PipeOp, 2},
    {">pipe", Op::PipeOp, 3},
    {"pipe>", Op::PipeOp, 4},
    {"pipe>?", Op::PipeOp, 5},
    {"pipe::close", Op::PipeOp, 6},
    {"pipe::closed?", Op::PipeOp, 7},
    {"pipe::tickerStart", Op::PipeOp, 8},
    {"pipe::tickerStop", Op::PipeOp, 9},
    {"pipe::timerAfter", Op::PipeOp, 10},
    {"pipe::timerWhen", Op::PipeOp, 11},
    {"Null?", Op::Cast, 0},
    {"Bool?", Op::Cast, 1},
    {"Int?", Op::Cast, 2},
    {"Uint?", Op::Cast, 3},
    {"Float?", Op::Cast, 4},
    {"String?", Op::Cast, 5},
    {">Bool?", Op::Cast, 6},
    {">Int?", Op::Cast, 7},
    {">Uint?", Op::Cast, 8},
    {">Float?", Op::Cast, 9},
    {">>Null?", Op::Cast, 10},
    {">>Bool?", Op::Cast, 11},
    {">>Int?", Op::Cast, 12},
    {">>Uint?", Op::Cast, 13},
    {">>Float?", Op::Cast, 14},
    {">>String?", Op::Cast, 15},
    {"set::union", Op::SetOp, 0},
    {"set::intersect", Op::SetOp, 1},
    {"set::difference", Op::SetOp, 2},
    {"set::symmetricDifference", Op::SetOp, 3},
};
static_assert(std::size(kSubOps) == kSubOpWordCount);

// Gathers the host names by opcode. The array starts out all null, so a non-null entry means that
// an earlier row has claimed the opcode.
std::array<const char*, kAxiomCount> opcodeNames() {
    std::array<const char*, kAxiomCount> names {};
    for (const AxiomRow& r : kAxioms) {
        // The range is tested before the opcode serves as an index: 197 is the last one accepted.
        if (r.opcode < 0 || r.opcode >= kAxiomCount)
            raisef("registerOpCode: opcode %d out of range 0..%d", r.opcode, kAxiomCount - 1);
        if (names[static_cast<size_t>(r.opcode)]) {
            raisef("registerOpCode: duplicate registration for opcode %d (%q, already %q)",
                r.opcode, r.host, names[static_cast<size_t>(r.opcode)]);
        }
        names[static_cast<size_t>(r.opcode)] = r.host;
    }
    return names;
}

// The local static is filled by the first call, and the language makes other threads wait until
// that is done.
const std::array<const char*, kAxiomCount>& names() {
    static const auto table = opcodeNames();
    return table;
}

// Makes the words in table order, so an axiom's index in the list is its opcode and the
// sub-operation words follow from index 198: "sin" is at 198, "str::len" at 233 and the last set
// word at 280.
std::vector<Ref<Word>> registerAxioms() {
    std::vector<Ref<Word>> list;
    list.reserve(kAxiomCount);
    for (const AxiomRow& r : kAxioms) {
        auto w = makeRef<Word>(r.word, r.flags | WordFlag::Axiom);
        w->opCode = r.opcode;
        w->srFlags = r.sec;
        w->makeImmortal();
        list.push_back(std::move(w));
    }
    // These words take the opcode of their family: "cos" gets that of MathMonadic with subCode 1.
    for (const SubOpRow& r : kSubOps) {
        auto w = makeRef<Word>(r.word, WordFlag::Axiom);
        w->opCode = op(r.family);
        w->subCode = r.subCode;
        w->makeImmortal();
        list.push_back(std::move(w));
    }
    return list;
}

} // namespace

// The range test must come first, since a negative opcode cast to size_t would index far outside
// the table. Opcode 198 gives "OpCode(198)" and -1 gives "OpCode(-1)".
std::string opCodeName(int32_t opcode) {
    if (opcode >= 0 && opcode < kAxiomCount && names()[static_cast<size_t>(opcode)]) {
        return names()[static_cast<size_t>(opcode)];
    }
    return format("OpCode(%d)", opcode);
}

// Answers per opcode, so all sub-operation words of a family get the bits of the family's row.
uint32_t axiomSecurityBits(int32_t opcode) noexcept {
    if (opcode < 0 || opcode >= kAxiomCount) return 0;
    return kAxioms[static_cast<size_t>(opcode)].sec;
}

// Tests the System flag in the axiom's row; a number outside the table counts as not system.
bool systemOpcode(int32_t opcode) noexcept {
    if (opcode < 0 || opcode >= kAxiomCount) return false;
    return hasAny(kAxioms[static_cast<size_t>(opcode)].flags, WordFlag::System);
}

// The view points at text that lives as long as the program, so callers may keep it.
std::string_view axiomStackEffect(int32_t opcode) noexcept {
    if (opcode < 0 || opcode >= kAxiomCount) return {};
    return kAxioms[static_cast<size_t>(opcode)].effect;
}

// Every caller gets the same list and therefore the same Word objects.
const std::vector<Ref<Word>>& axiomWordList() {
    static const std::vector<Ref<Word>> list = registerAxioms();
    return list;
}

} // namespace orvek
