// Compound tokens: stack-selector operations (t:drop), member paths compiled to a record of
// their segments, and the run-time entry that walks a compiled path.
#pragma once

#include "kernel/disassembler.h"
#include "kernel/error.h"
#include "types/member_cache.h"

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvek {

class CompoundPath;
class DictionaryContext;
class RunFrame;
class Task;
class Type;
class Word;

// What a segment of a member path does, decided once when the path is cut.
enum class PathSeg : uint8_t {
    Name,
    Dot,
    Fetch,
    Store,
    Call,
    Ref,
    FetchOrdinal,
    FetchMulti,
    FetchKey,
    QueryKey,
    StoreOrdinal,
    StoreMulti,
    StoreKey,
};

// The paths that the walk takes a short way: a receiver from the selected stack and one
// member, read (".name" or ".name @"), written (".name !") or called (".name ^").
enum class PathShape : uint8_t { General, Read, Write, Call };

// A member path cut into its segments once, with a leading stack selector taken off and its
// shape checked: what compiled code pushes and opcode 122 walks. Each segment has a member
// cache, used where the segment names a member. The data table holds the record as it holds
// a literal, and lists it as the text it was made from.
class CompiledPath final : public Object, public ListedAsText {
public:
    // A path as its frozen literal text: segments apart by single spaces, a selector first.
    explicit CompiledPath(std::string_view text);
    // Segments already cut, and the selector they are walked with.
    CompiledPath(int32_t selector, std::span<const std::string> segments);

    const std::string& text() const noexcept { return text_; }
    int32_t selector() const noexcept { return selector_; }
    std::span<const std::string> segments() const noexcept { return segments_; }
    PathSeg kind(size_t i) const noexcept { return kinds_[i]; }
    PathShape shape() const noexcept { return shape_; }
    // The record a path begins with: "l" (the locals of the innermost colon frame), "pls" (the
    // task's own record), or none.
    enum class RecordRoot : uint8_t { None, Locals, Pls };
    RecordRoot recordRoot() const noexcept { return recordRoot_; }
    size_t size() const noexcept { return segments_.size(); }
    // What makes the path unwalkable whatever the values it meets; null when it is walkable.
    const Error& shapeError() const noexcept { return shapeError_; }
    MemberCache& cache(size_t i) const noexcept { return caches_[i]; }
    // The context whose code holds the path, for a path compiled into it; null for a path cut
    // at the prompt or from a text. A root word is looked up there first, so the path means in
    // every task what it meant where it was compiled.
    DictionaryContext* home() const noexcept { return home_; }
    void setHome(DictionaryContext* dc) noexcept { home_ = dc; }

    // The root word a look-up found, remembered with what it depended on: the count of name
    // changes read before it began, and the searching task's search order, context and mask.
    struct RootWordMemo {
        uint32_t epoch = 0;
        const void* order = nullptr;
        const void* dc = nullptr;
        uint32_t mask = 0;
        Word* word = nullptr;
        uint32_t xt = 0;
    };
    // Threads share a path and read the memo without a lock: a sequence number makes a read
    // that races a fill miss, and a fill that races another is dropped.
    bool recallRootWord(const RootWordMemo& key, RootWordMemo& out) const noexcept;
    void rememberRootWord(const RootWordMemo& memo) const noexcept;

    std::string hostTypeName() const override { return "MemberPath"; }
    bool naturalString(std::string& out) const override {
        out = text_;
        return true;
    }
    std::string_view listedText() const noexcept override { return text_; }

private:
    void classify();

    std::string text_;
    int32_t selector_ = 0;
    std::vector<std::string> segments_;
    std::vector<PathSeg> kinds_;
    PathShape shape_ = PathShape::General;
    RecordRoot recordRoot_ = RecordRoot::None;
    Error shapeError_;
    std::unique_ptr<MemberCache[]> caches_;
    // The context's data table holds the record, so the context outlives it.
    DictionaryContext* home_ = nullptr;
    mutable std::atomic<uint32_t> rootSeq_ {0};
    mutable std::atomic<uint32_t> rootEpoch_ {0};
    mutable std::atomic<const void*> rootOrder_ {nullptr};
    mutable std::atomic<const void*> rootDC_ {nullptr};
    mutable std::atomic<uint32_t> rootMask_ {0};
    mutable std::atomic<Word*> rootWord_ {nullptr};
    mutable std::atomic<uint32_t> rootXT_ {0};
};

// The kind of one segment's text.
PathSeg pathSegKind(std::string_view s);
std::vector<std::string> compoundPathSegments(std::string_view path);
std::string compoundFrozenPathLiteral(const CompoundPath& p);
// What makes the segments no walkable member path, whatever values the walk would meet.
Error checkCompoundPathShape(int32_t selector, std::span<const std::string> segments);
// Walks member-path segments with the frame and root selector; a caller that has checked the
// path's shape already says so.
Error walkCompoundPath(RunFrame& frame, int32_t selector, std::span<const std::string> segments,
    bool shapeChecked = false);
// Walks a compiled path whose shape is known to be walkable.
Error walkCompiledPath(RunFrame& frame, const CompiledPath& path);
// The body of opcode 122: the path is a compiled record, or a text cut on first use.
void handleCompound(RunFrame& frame);
// The type that a type word's cell (its sub-code) names, for the task that runs it from the
// code of execDC: the module must be one the task reaches and the type's bits ones its mask
// allows.
Type* typeOfTypeCell(Task* task, DictionaryContext* execDC, int32_t subCode);

} // namespace orvek
