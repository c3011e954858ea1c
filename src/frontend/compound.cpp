// Compound tokens at interpret and compile time, and the run-time entry of compiled paths.
#include "frontend/compound.h"

#include "frontend/emit.h"
#include "frontend/parser.h"
#include "frontend/token_dispatch.h"
#include "kernel/run_loop.h"
#include "session/modules.h"

#include <memory>
#include <unordered_map>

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

// A path literal cut into its segments, with a leading stack selector taken off.
struct ParsedPath {
    Value literal;
    std::vector<std::string> segments;
    int32_t selector = 0;
    bool shapeChecked = false;
};

// Compiled code pushes the same literal object each time it runs, so each thread cuts a
// literal once and keeps the result, holding the literal so that its address names it for as
// long as the entry lives. A full cache starts again; a walk in progress keeps its own entry.
std::shared_ptr<ParsedPath> parsedPathOf(const Value& literal) {
    constexpr size_t kMaxPaths = 1024;
    thread_local std::unordered_map<const Object*, std::shared_ptr<ParsedPath>> cache;
    if (auto it = cache.find(literal.heapObject()); it != cache.end()) return it->second;
    auto parsed = std::make_shared<ParsedPath>();
    parsed->literal = literal;
    const std::string_view text = literal.asStr();
    for (size_t start = 0;;) {
        const size_t sp = text.find(' ', start);
        parsed->segments.emplace_back(
            text.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
        if (sp == std::string_view::npos) break;
        start = sp + 1;
    }
    if (selectorPrefixSegment(parsed->segments[0]) >= 0) {
        parsed->selector = selectorPrefixSegment(parsed->segments[0]);
        parsed->segments.erase(parsed->segments.begin());
    }
    if (cache.size() >= kMaxPaths) cache.clear();
    cache.emplace(literal.heapObject(), parsed);
    return parsed;
}

} // namespace

std::vector<std::string> compoundPathSegments(std::string_view path) {
    const size_t b = path.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const size_t e = path.find_last_not_of(" \t\r\n");
    path = path.substr(b, e - b + 1);
    std::vector<std::string> segs;
    size_t start = 0;
    for (;;) {
        const size_t sp = path.find(' ', start);
        segs.emplace_back(
            path.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
        if (sp == std::string_view::npos) break;
        start = sp + 1;
    }
    return segs;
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
    if (Error e = walkCompoundPath(frame, selector, segs)) return e;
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

void handleCompound(RunFrame& frame) {
    if (!frame.rp || !frame.task) return;
    ValueStack& ds = frame.rp->dataStack;
    if (ds.empty() || !ds.peek().isStr() || ds.peek().asStr().empty()) return;
    const std::shared_ptr<ParsedPath> parsed = parsedPathOf(ds.peek());
    ds.pop();
    if (!parsed->shapeChecked) {
        raiseIf(checkCompoundPathShape(parsed->selector, parsed->segments));
        parsed->shapeChecked = true;
    }
    raiseIf(walkCompoundPath(frame, parsed->selector, parsed->segments, true));
}

} // namespace orvek
