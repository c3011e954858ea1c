// The axiom table: opcodes, host names, words, flags and security bits, all generated from
// axioms.def, plus the sub-operation words registered with the axioms.
#pragma once

#include "kernel/word.h"

#include <string>
#include <vector>

namespace orvek {

// Members take the host names; "Error" and "Type" are also type names, hence the pragma.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Op : int32_t {
#define AXIOM(n, host, word, flags, sec, dispatch, effect) host = n,
#include "kernel/axioms.def"
#undef AXIOM
};
#pragma GCC diagnostic pop

inline constexpr int32_t kAxiomCount = 198;
inline constexpr int32_t op(Op o) noexcept {
    return static_cast<int32_t>(o);
}

// The host name of an opcode, or "OpCode(%d)" for a number without one.
std::string opCodeName(int32_t opcode);

// The security bits of an axiom, 0 for an opcode without any.
uint32_t axiomSecurityBits(int32_t opcode) noexcept;
// The stack effect of an axiom as its row gives it, or "" for a number without one.
std::string_view axiomStackEffect(int32_t opcode) noexcept;

// The 198 axioms in opcode order followed by the 83 sub-operation words (281 words), made
// once per process; the global dictionary adds them in this order.
const std::vector<Ref<Word>>& axiomWordList();

inline constexpr int32_t kSubOpWordCount = 83;
inline constexpr int32_t kMathWordCount = 22;

} // namespace orvek
