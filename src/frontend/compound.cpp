// Compound tokens at interpret and compile time, and the run-time entry of compiled paths.
#include "frontend/compound.h"

#include "frontend/emit.h"
#include "frontend/parser.h"
#include "frontend/token_dispatch.h"
#include "kernel/run_loop.h"
#include "session/modules.h"

#include <array>

namespace orvek {

namespace {

constexpr const char* kPrefixes[] = {"d:", "t:", "x:", "y:", "z:", "o:"};

int32_t selectorPrefixSegment(std::string_view seg) {
    for (int32_t i = 0; i < 6; i++) {
        if (seg == kPrefixes[i]) return i;
    }
    return -1;
}

const CompoundPath* compoundOf(const Value& v) {
    auto* p = v.as<CompoundPath>();
    if (!p || (p->stackSelector < 0 && p->path.empty())) return nullptr;
    return p;
}

Error findSelectorWord(Task* task, RunProvider* rp, std::string_view name, Word*& w) {
    FoundWord f = findNameInTask(task, rp, name);
    if (!f.found) return errorf("unknown word %q", name);
    if (!f.word->requiresStackContext())
        return errorf("%q does not accept a stack selector prefix", name);
    w = f.word;
    return nullptr;
}

Error dispatchSimplePrefixedOpInterpret(
    Task* task, RunProvider* rp, int32_t selector, std::string_view name) {
    Word* w = nullptr;
    if (Error e = findSelectorWord(task, rp, name, w)) return e;
    if (Error e = checkInterpretWordAllowed(task, w)) return e;
    return runExecWordWithCS(task, rp, w, selector);
}

Error compileSimplePrefixedOp(
    Task* task, RunProvider* rp, CompilerState& cs, const CompoundPath& p, std::string_view name) {
    Word* w = nullptr;
    if (Error e = findSelectorWord(task, rp, name, w)) return e;
    if (Error e = checkOStackExecAllowed(p.stackSelector, w)) return e;
    Error err;
    if (w->isImmediate()) {
        err = dispatchExecWord(task, rp, w, false);
    } else {
        err = bootstrapEmitWordReference(cs, w, p.stackSelector);
    }
    if (p.stackSelector >= 0 && task->isCompiling()) bootstrapEmitDoCSSelectPrefix(cs, 0);
    return err;
}

// A member called by an interpret-time walk has no run to throw in, so a text it threw is
// thrown now, by a run of `throw` alone: it ends with the text as its fault, as an uncaught
// throw at the prompt does, instead of waiting for whatever run the task starts next.
Error settleHostThrow(Task* task, RunProvider* rp) {
    if (!task->pendingThrow || task->pendingForceOp != op(Op::Throw)) return nullptr;
    task->pendingForceOp = 0;
    DictionaryContext* g = globalDC();
    Word* throwWord = g ? g->findWordByName("throw") : nullptr;
    if (!throwWord) {
        task->clearPendingThrow();
        return makeError("compound: no throw word to deliver a pending throw");
    }
    return runExecWord(task, rp, throwWord);
}

// The segments of a path text, split at each blank.
std::vector<std::string> splitAtBlanks(std::string_view text) {
    std::vector<std::string> segs;
    size_t start = 0;
    for (;;) {
        const size_t sp = text.find(' ', start);
        segs.emplace_back(
            text.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
        if (sp == std::string_view::npos) break;
        start = sp + 1;
    }
    return segs;
}

} // namespace

std::vector<std::string> compoundPathSegments(std::string_view path) {
    const size_t b = path.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const size_t e = path.find_last_not_of(" \t\r\n");
    return splitAtBlanks(path.substr(b, e - b + 1));
}

std::string compoundFrozenPathLiteral(const CompoundPath& p) {
    if (p.stackSelector < 0) return p.path;
    const int32_t sel = p.stackSelector;
    return std::string(sel >= 1 && sel <= 5 ? kPrefixes[sel] : "d:") + " " + p.path;
}

Error dispatchCompoundToken(Parser*, Task* task, RunProvider* rp, const Value& value) {
    const CompoundPath* p = compoundOf(value);
    if (!p) return makeError("compound token not supported in session dispatch");
    std::vector<std::string> segs = compoundPathSegments(p->path);
    if (p->stackSelector >= 0) {
        if (segs.empty()) return makeError("stack selector requires an operand or compound path");
        if (segs.size() == 1)
            return dispatchSimplePrefixedOpInterpret(task, rp, p->stackSelector, segs[0]);
    }
    int32_t selector = 0;
    if (!segs.empty() && selectorPrefixSegment(segs[0]) >= 0) {
        selector = selectorPrefixSegment(segs[0]);
        segs.erase(segs.begin());
    } else if (p->stackSelector >= 0) {
        selector = p->stackSelector;
    }
    RunFrame frame;
    frame.task = task;
    frame.rp = rp;
    if (Error e = walkCompoundPath(frame, selector, std::move(segs))) return e;
    return settleHostThrow(task, rp);
}

Error dispatchCompoundTokenCompile(
    Parser*, Task* task, RunProvider* rp, CompilerState& cs, const Value& value) {
    const CompoundPath* p = compoundOf(value);
    if (!p) return makeError("compound token not supported in session dispatch");
    if (p->stackSelector >= 0) {
        std::vector<std::string> segs = compoundPathSegments(p->path);
        if (segs.empty()) return makeError("stack selector requires an operand or compound path");
        if (segs.size() == 1) return compileSimplePrefixedOp(task, rp, cs, *p, segs[0]);
    }
    bootstrapEmitCompoundLiteral(cs, Value::ofStr(compoundFrozenPathLiteral(*p)));
    return nullptr;
}

namespace {

// A compiled path is a String literal of the data table, met again on every pass of its code;
// its split form is kept per thread, keyed by the literal itself (held, so that its address
// cannot come back as another text), in a small table where a newer path evicts an older one.
// An entry that a walk is using is never evicted: the code a walk runs may walk other paths.
struct ParsedPath {
    Value text;
    int32_t selector = 0;
    int32_t walks = 0;
    std::vector<std::string> segs;
};

void parsePath(ParsedPath& p, const Value& path) {
    p.segs = splitAtBlanks(path.asStr());
    p.selector = 0;
    if (!p.segs.empty() && selectorPrefixSegment(p.segs[0]) >= 0) {
        p.selector = selectorPrefixSegment(p.segs[0]);
        p.segs.erase(p.segs.begin());
    }
    p.text = path;
}

// Counts a walk on the entry for as long as it runs, a fault included.
class WalkGuard {
public:
    explicit WalkGuard(ParsedPath& p)
        : p_(p) {
        p_.walks++;
    }
    ~WalkGuard() { p_.walks--; }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

private:
    ParsedPath& p_;
};

} // namespace

void handleCompound(RunFrame& frame) {
    if (!frame.rp || !frame.task) return;
    ValueStack& ds = frame.rp->dataStack;
    if (ds.empty() || !ds.peek().isStr() || ds.peek().asStr().empty()) return;
    const Value path = ds.pop();
    constexpr size_t kSlots = 256;
    thread_local std::array<ParsedPath, kSlots> cache;
    const auto addr = reinterpret_cast<uintptr_t>(path.heapObject());
    ParsedPath& slot = cache[(addr >> 4) % kSlots];
    if (slot.text.heapObject() != path.heapObject()) {
        if (slot.walks > 0) {
            ParsedPath own;
            parsePath(own, path);
            raiseIf(walkCompoundPathSegments(frame, own.selector, own.segs));
            return;
        }
        parsePath(slot, path);
    }
    WalkGuard guard(slot);
    raiseIf(walkCompoundPathSegments(frame, slot.selector, slot.segs));
}

} // namespace orvek
