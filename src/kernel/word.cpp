// Word construction, visibility and the virtual-address encoding.
#include "kernel/word.h"

#include "kernel/axiom_table.h"
#include "kernel/task.h"

namespace orvek {

uint32_t encodeVirt(int64_t module, int64_t index) {
    const auto m = static_cast<uint32_t>(module);
    if (m > 0xFFFF) raisef("EncodeVirt: moduleId %d out of 16-bit range", m);
    const uint32_t s = m + static_cast<uint32_t>(index);
    if (s > 0xFFFF)
        raisef(
            "EncodeVirt: packed offset %d out of 16-bit range (moduleId=%d idx=%d)", s, m, index);
    return (m << 16) | s;
}

Error validateDefiningWordName(std::string_view name) {
    if (name.find('\\') != std::string_view::npos)
        return errorf("word name %q may not contain '\\'", name);
    return nullptr;
}

Ref<Word> newWord(std::string name, WordFlag flags) {
    raiseIf(validateDefiningWordName(name));
    Ref<Word> w = makeRef<Word>(std::move(name), flags);
    w->madeMask = makerMask();
    return w;
}

bool systemWordRefused(const Word& w, uint32_t mask) noexcept {
    if (w.isSystem() || systemOpcode(w.opCode)) return true;
    // The library's own slot words (the boot targets, the bye flag), and any word bound to
    // their opcode, reach the global data table, which a restricted task does not change.
    return mask != 0 && w.isAxiom() && w.opCode == op(Op::BootstrapDoVar);
}

bool Word::isUserVisible(const Task* task) const noexcept {
    if (has(WordFlag::Hidden | WordFlag::System)) return false;
    const uint32_t mask = task ? task->restrict.load() : 0u;
    return !wordRefused(*this, mask, false);
}

uint32_t Word::xt() const {
    return ordIdx >= 0 ? encodeVirt(moduleId, ordIdx) : 0;
}

} // namespace orvek
