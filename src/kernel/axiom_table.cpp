// Registration of the axiom words and the sub-operation words of the six families.
#include "kernel/axiom_table.h"

#include <array>

namespace orvek {

namespace {

struct AxiomRow {
    int32_t opcode;
    const char* host;
    const char* word;
    uint32_t flags;
    uint32_t sec;
};

constexpr AxiomRow kAxioms[] = {
#define AXIOM(n, host, word, flags, sec) {n, #host, word, flags, sec},
#include "kernel/axioms.def"
#undef AXIOM
};
static_assert(std::size(kAxioms) == kAxiomCount);

struct SubOpRow {
    const char* word;
    int32_t opcode;
    int32_t subCode;
};

// In registration order: math, date-time, string, pipe, cast and set words.
constexpr SubOpRow kSubOps[] = {
    {"sin", 166, 0},
    {"cos", 166, 1},
    {"tan", 166, 2},
    {"asin", 166, 3},
    {"acos", 166, 4},
    {"atan", 166, 5},
    {"sinh", 166, 6},
    {"cosh", 166, 7},
    {"tanh", 166, 8},
    {"asinh", 166, 9},
    {"acosh", 166, 10},
    {"atanh", 166, 11},
    {"sqrt", 166, 12},
    {"cbrt", 166, 13},
    {"exp", 166, 14},
    {"log", 166, 15},
    {"log2", 166, 16},
    {"log10", 166, 17},
    {"ceil", 166, 18},
    {"floor", 166, 19},
    {"round", 166, 20},
    {"trunc", 166, 21},
    {"dt::+", 167, 0},
    {"dt::-", 167, 1},
    {"dt::*", 167, 2},
    {"dt::/", 167, 11},
    {"dt::compare", 167, 3},
    {"dt::<", 167, 4},
    {"dt::<=", 167, 5},
    {"dt::>", 167, 6},
    {"dt::>=", 167, 7},
    {"dt::==", 167, 8},
    {"dt::<>", 167, 9},
    {"dt::round", 167, 10},
    {"dt::fmt", 167, 12},
    {"str::len", 168, 0},
    {"str::trimStart", 168, 1},
    {"str::trimEnd", 168, 2},
    {"str::trim", 168, 3},
    {"str::cat", 168, 4},
    {"str::+", 168, 4},
    {"str::isEmpty", 168, 5},
    {"str::startsWith", 168, 6},
    {"str::endsWith", 168, 7},
    {"str::indexOf", 168, 8},
    {"str::split", 168, 9},
    {"str::splitLines", 168, 10},
    {"str::join", 168, 11},
    {"str::toLower", 168, 12},
    {"str::toUpper", 168, 13},
    {"str::sub", 168, 14},
    {"pipe::new", 169, 0},
    {"pipe::cap", 169, 1},
    {"pipe::len", 169, 2},
    {">pipe", 169, 3},
    {"pipe>", 169, 4},
    {"pipe>?", 169, 5},
    {"pipe::close", 169, 6},
    {"pipe::closed?", 169, 7},
    {"pipe::tickerStart", 169, 8},
    {"pipe::tickerStop", 169, 9},
    {"pipe::timerAfter", 169, 10},
    {"pipe::timerWhen", 169, 11},
    {"Null?", 170, 0},
    {"Bool?", 170, 1},
    {"Int?", 170, 2},
    {"Uint?", 170, 3},
    {"Float?", 170, 4},
    {"String?", 170, 5},
    {">Bool?", 170, 6},
    {">Int?", 170, 7},
    {">Uint?", 170, 8},
    {">Float?", 170, 9},
    {">>Null?", 170, 10},
    {">>Bool?", 170, 11},
    {">>Int?", 170, 12},
    {">>Uint?", 170, 13},
    {">>Float?", 170, 14},
    {">>String?", 170, 15},
    {"set::union", 191, 0},
    {"set::intersect", 191, 1},
    {"set::difference", 191, 2},
    {"set::symmetricDifference", 191, 3},
};
static_assert(std::size(kSubOps) == kSubOpWordCount);

std::array<const char*, kAxiomCount> opcodeNames() {
    std::array<const char*, kAxiomCount> names {};
    for (const AxiomRow& r : kAxioms) {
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

const std::array<const char*, kAxiomCount>& names() {
    static const auto table = opcodeNames();
    return table;
}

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
    for (const SubOpRow& r : kSubOps) {
        auto w = makeRef<Word>(r.word, WordFlag::Axiom);
        w->opCode = r.opcode;
        w->subCode = r.subCode;
        w->makeImmortal();
        list.push_back(std::move(w));
    }
    return list;
}

} // namespace

std::string opCodeName(int32_t opcode) {
    if (opcode >= 0 && opcode < kAxiomCount && names()[static_cast<size_t>(opcode)]) {
        return names()[static_cast<size_t>(opcode)];
    }
    return format("OpCode(%d)", opcode);
}

uint32_t axiomSecurityBits(int32_t opcode) noexcept {
    for (const AxiomRow& r : kAxioms) {
        if (r.opcode == opcode) return r.sec;
    }
    return 0;
}

const std::vector<Ref<Word>>& axiomWordList() {
    static const std::vector<Ref<Word>> list = registerAxioms();
    return list;
}

} // namespace orvek
