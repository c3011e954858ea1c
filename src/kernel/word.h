// Words, their flag bits, and the virtual address that names a word, a code cell or a type:
// the module number in the upper 16 bits and module number plus index in the lower 16.
#pragma once

#include "kernel/error.h"
#include "kernel/published_text.h"
#include "kernel/value.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orvek {

using ModuleID = int32_t;

namespace WordFlag {
inline constexpr uint32_t Axiom = 0x1;
inline constexpr uint32_t Colon = 0x2;
inline constexpr uint32_t OrvekMethod = 0x4;
inline constexpr uint32_t Defined = 0x8;
inline constexpr uint32_t Immediate = 0x10;
inline constexpr uint32_t CompileOnly = 0x20;
inline constexpr uint32_t CompilerOnly = 0x40;
inline constexpr uint32_t Hidden = 0x80;
inline constexpr uint32_t RequiresStackContext = 0x100;
inline constexpr uint32_t Type = 0x200;
inline constexpr uint32_t System = 0x800;
inline constexpr uint32_t ExecutesInEmitting = 0x1000;
inline constexpr uint32_t Defer = 0x2000;
inline constexpr uint32_t InterpretOnly = 0x4000;
inline constexpr uint32_t OSContextRestrict = 0x8000;
inline constexpr uint32_t DefinedWord = 0xA;
} // namespace WordFlag

struct Subword {
    std::string name;
    int32_t entry = -1;
};

class Task;
class RunFrame;
class Type;

// A word is built by the thread that compiles it, before its dictionary publishes it; from
// then on other threads read it without a lock (other sessions of its context, the pips of
// its tree, fault reports, listings). The fields that may still change after that change on
// any thread: the language's Word properties (which guardWordWrite refuses for words of a
// sealed or locked context), `immediate` on the last word, and adding the word to another
// dictionary. Those fields are atomics and the two texts are published whole, so a reader
// sees a value that was written; the rest is set while the word is built and never after.
class Word final : public Object {
public:
    Word(std::string n, uint32_t f)
        : flags(f)
        , name_(std::move(n)) { }

    const std::string& name() const noexcept { return name_.get(); }
    void setName(std::string n) { name_.set(std::move(n)); }
    const std::string& doc() const noexcept { return doc_.get(); }
    void setDoc(std::string d) { doc_.set(std::move(d)); }

    std::atomic<ModuleID> moduleId {0};
    std::atomic<int32_t> ordIdx {-1};
    std::atomic<uint32_t> flags {0};
    uint32_t srFlags = 0;
    // The restriction mask of the task that made the word, set when it is made. The word is
    // code of that task, so it is found, compiled and run only under a mask that holds every
    // one of these bits.
    uint32_t madeMask = 0;
    std::atomic<int32_t> opCode {-1};
    std::atomic<int32_t> dtIdx {-1};
    int32_t subCode = -1;
    std::atomic<int32_t> colonCode {-1};
    std::vector<Subword> subwords;
    int32_t subSkipMark = -1;
    int32_t openSubStart = -1;

    bool has(uint32_t flag) const noexcept {
        return (flags.load(std::memory_order_relaxed) & flag) != 0;
    }
    bool isAxiom() const noexcept { return has(WordFlag::Axiom); }
    bool isColon() const noexcept { return has(WordFlag::Colon); }
    bool isImmediate() const noexcept { return has(WordFlag::Immediate); }
    bool requiresStackContext() const noexcept { return has(WordFlag::RequiresStackContext); }
    bool isTypeWord() const noexcept { return has(WordFlag::Type); }
    bool isSystem() const noexcept { return has(WordFlag::System); }
    // Not hidden, not a system word, and allowed under the task's restriction mask.
    bool isUserVisible(const Task* task) const noexcept;
    // The execution token, or 0 while the word has no ordinal.
    uint32_t xt() const;

    std::string hostTypeName() const override { return "Word"; }
    bool naturalString(std::string& out) const override {
        out = "Word: " + name();
        return true;
    }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    PublishedText name_;
    PublishedText doc_;
};

// Checks a new word's name and makes the word, unattached to any dictionary, under the mask of
// the task whose run is innermost on this thread.
Ref<Word> newWord(std::string name, uint32_t flags);
// The part of wordRefused that only axioms and System words need.
bool systemWordRefused(const Word& w, uint32_t mask) noexcept;
// Whether a task with this mask and mode may not find, compile or run the word: its bits meet
// the mask, it was made under bits the mask lacks, or it is a System word outside system mode.
inline bool wordRefused(const Word& w, uint32_t mask, bool systemMode) noexcept {
    if (((w.srFlags & mask) | (w.madeMask & ~mask)) != 0) return true;
    if (systemMode
        || (w.flags.load(std::memory_order_relaxed) & (WordFlag::System | WordFlag::Axiom)) == 0)
        return false;
    return systemWordRefused(w, mask);
}
// Whether the opcode belongs to an axiom flagged System: a word bound to it by hand is a
// System word too, whatever its own flags say.
bool systemOpcode(int32_t opcode) noexcept;
Error validateDefiningWordName(std::string_view name);

uint32_t encodeVirt(int64_t module, int64_t index);

// A decoded virtual address: module 0 means the current context.
struct VirtAddr {
    ModuleID module;
    int32_t index;
};
inline VirtAddr decodeVirt(uint32_t v) noexcept {
    if (v > 0xFFFF) {
        const auto m = static_cast<ModuleID>(v >> 16);
        return {m, static_cast<int32_t>(v & 0xFFFF) - m};
    }
    return {0, static_cast<int32_t>(v)};
}

} // namespace orvek
