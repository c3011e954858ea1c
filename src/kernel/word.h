// Words, their flag bits, and the virtual address that names a word, a code cell or a type:
// the module number in the upper 16 bits and module number plus index in the lower 16.
#pragma once

#include "kernel/bit_set.h"
#include "kernel/error.h"
#include "kernel/published_text.h"
#include "kernel/value.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orvek {

using ModuleID = int32_t;

// The language reads and sets a word's flags as one Uint, so a set may hold bits that have no
// name here.
enum class WordFlag : uint32_t {
    None = 0,
    Axiom = 0x1,
    Colon = 0x2,
    OrvekMethod = 0x4,
    Defined = 0x8,
    Immediate = 0x10,
    CompileOnly = 0x20,
    CompilerOnly = 0x40,
    Hidden = 0x80,
    RequiresStackContext = 0x100,
    Type = 0x200,
    System = 0x800,
    ExecutesInEmitting = 0x1000,
    Defer = 0x2000,
    InterpretOnly = 0x4000,
    OSContextRestrict = 0x8000,
    DefinedWord = 0xA,
};
template <> inline constexpr bool kBitSet<WordFlag> = true;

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
    Word(std::string n, WordFlag f)
        : flags_(bitsOf(f))
        , name_(std::move(n)) { }

    const std::string& name() const noexcept { return name_.get(); }
    void setName(std::string n) { name_.set(std::move(n)); }
    const std::string& doc() const noexcept { return doc_.get(); }
    void setDoc(std::string d) { doc_.set(std::move(d)); }

    std::atomic<ModuleID> moduleId {0};
    std::atomic<int32_t> ordIdx {-1};

private:
    // Kept beside the fields a run reads with it when it executes a word.
    std::atomic<uint32_t> flags_ {0};

public:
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

    WordFlag flags() const noexcept { return static_cast<WordFlag>(flags_.load()); }
    void setFlags(WordFlag f) noexcept { flags_.store(bitsOf(f)); }
    void addFlags(WordFlag f) noexcept { flags_.fetch_or(bitsOf(f)); }
    // Whether the word has at least one of the flags.
    bool has(WordFlag f) const noexcept {
        return (flags_.load(std::memory_order_relaxed) & bitsOf(f)) != 0;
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
Ref<Word> newWord(std::string name, WordFlag flags);
// The part of wordRefused that only axioms and System words need.
bool systemWordRefused(const Word& w, uint32_t mask) noexcept;
// Whether a task with this mask and mode may not find, compile or run the word: its bits meet
// the mask, it was made under bits the mask lacks, or it is a System word outside system mode.
inline bool wordRefused(const Word& w, uint32_t mask, bool systemMode) noexcept {
    if (((w.srFlags & mask) | (w.madeMask & ~mask)) != 0) return true;
    if (systemMode || !w.has(WordFlag::System | WordFlag::Axiom)) return false;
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
