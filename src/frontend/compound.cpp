// Compound tokens at interpret and compile time, and the run-time entry of compiled paths.
#include "frontend/compound.h"

#include "frontend/emit.h"
#include "frontend/parser.h"
#include "frontend/token_dispatch.h"
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "types/host_adapter.h"
#include "types/type_registrar.h"
#include "types/value_ref.h"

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

// The type a type word pushes, as opcode 142 finds it; null for any other word.
Type* typeOfTypeWord(const Word& w, DictionaryContext* home) {
    if (!w.isTypeWord() || w.subCode < 0) return nullptr;
    const VirtAddr a = decodeVirt(static_cast<uint32_t>(w.subCode));
    DictionaryContext* dc = a.module != 0 ? Modules::instance().dcForModule(a.module) : home;
    return dc && dc->tr ? dc->tr->getByTypeIdx(a.index) : nullptr;
}

// The restriction bits of what a path compiled into a word reaches, as far as its receivers'
// types are known where it is compiled: its root word, the class members of a root type word,
// and the members of the types that properties along the path declare. A member reached
// through a value known only at run time tests its bits when it is reached.
uint32_t reachedBits(
    Task* task, RunProvider* rp, DictionaryContext* home, const CompiledPath& path) {
    if (path.size() == 0 || path.kind(0) != PathSeg::Name) return 0;
    const std::string& root = path.segments()[0];
    if (root == "l" || root == "pls") return 0;
    FoundWord f = findNameInContext(home, root);
    if (!f.found) f = findNameInTask(task, rp, root);
    if (!f.found) return 0;
    uint32_t bits = f.word->srFlags;
    Type* cls = typeOfTypeWord(*f.word, home);
    Type* inst = nullptr;
    for (size_t i = 1; i + 1 < path.size() && (cls || inst); i++) {
        const PathSeg k = path.kind(i);
        if (k == PathSeg::Fetch || k == PathSeg::Store) continue;
        if (k != PathSeg::Dot) break;
        const std::string& name = path.segments()[++i];
        PropertyMetadata* pm = nullptr;
        if (cls) {
            bits |= cls->restrict();
            pm = cls->getClassPropertyMetadata(name);
            if (!pm) {
                const MethodMetadata* cm = cls->getClassMethodMetadata(name);
                return cm ? bits | cm->restrict : bits;
            }
        } else if (!(pm = inst->getPropertyMetadata(name))) {
            const MethodMetadata* mm = inst->getMethodMetadata(name);
            return mm ? bits | mm->restrict : bits;
        }
        bits |= pm->restrict;
        cls = nullptr;
        inst = pm->type.load();
    }
    return bits;
}

// A path that arrives as a text (pushed by code laid down by hand) is cut once per thread
// and kept, with the text held so that its address names it for as long as the entry lives.
// A full cache starts again; a walk in progress holds its own path.
Ref<CompiledPath> compiledPathOfText(const Value& literal) {
    constexpr size_t kMaxPaths = 1024;
    struct Entry {
        Value literal;
        Ref<CompiledPath> path;
    };
    thread_local std::unordered_map<const Object*, Entry> cache;
    if (auto it = cache.find(literal.heapObject()); it != cache.end()) return it->second.path;
    auto path = makeRef<CompiledPath>(literal.asStr());
    if (cache.size() >= kMaxPaths) cache.clear();
    cache.emplace(literal.heapObject(), Entry {literal, path});
    return path;
}

// The short way of a one-member path whose member is remembered for the receiver's type: the
// steps the walk would take, without its bookkeeping. False leaves the path to the walk.
inline bool walkRememberedMember(RunFrame& frame, const CompiledPath& path) {
    const int32_t sel = path.selector();
    ValueStack* root = sel >= 1 && sel <= 5 ? frame.rp->stackBySelector(sel) : nullptr;
    ValueStack& s = root ? *root : frame.rp->dataStack;
    if (s.empty()) return false;
    // Every typed object answers with its type and every other object with none, so one call
    // tells a typed receiver; scalars and host objects take the general pairing, which faults
    // as the walk would. A member reference on top has a type that no cache of the first
    // member holds, since the walk takes the receiver from below it.
    const Value& top = s.peek();
    const Object* o = top.asObject();
    Type* type = o ? o->orvekType() : nullptr;
    if (!type) {
        if (isMemberRef(top)) return false;
        type = typeOfValue(top);
    }
    CachedMember found;
    if (!type || !path.cache(1).find(type, found)) return false;
    if (path.shape() == PathShape::Call) {
        const MethodMetadata* mm = found.method;
        if (!mm) return false;
        // The receiver is copied for the call: a member that runs language code may take it
        // off its stack, and the call must still hold it.
        const TypeObjPair pair {top, type};
        // An unrestricted native method is called straight; every other call, a method
        // written in the language among them (it has no handler), takes the checks of
        // methodInvokeCall.
        if (mm->call && mm->restrict == 0) {
            mm->call(frame, pair, mm->subCode);
        } else {
            methodInvokeCall(mm, &frame, pair);
        }
        return true;
    }
    // Properties are read and written with the receiver and the value alone and run no
    // language code, so the receiver is used where it is. A write has a stack selector, so
    // taking the value off the data stack leaves the receiver in place.
    const PropertyMetadata* pm = found.property;
    if (!pm) return false;
    checkMemberRestrict(&frame, pm->restrict);
    ValueStack& ds = frame.rp->dataStack;
    if (path.shape() == PathShape::Write) {
        if (ds.empty()) raise("PropertyMetadata.invokeSet: empty DS");
        const Value v = ds.pop();
        propertySetValue(pm, top, v);
        return true;
    }
    Value v = propertyGetValue(pm, top);
    ds.push(std::move(v));
    return true;
}

} // namespace

CompiledPath::CompiledPath(std::string_view text)
    : text_(text)
    , segments_(compoundPathSegments(text)) {
    if (!segments_.empty() && selectorPrefixSegment(segments_[0]) >= 0) {
        selector_ = selectorPrefixSegment(segments_[0]);
        segments_.erase(segments_.begin());
    }
    classify();
}

CompiledPath::CompiledPath(int32_t selector, std::span<const std::string> segments)
    : selector_(selector)
    , segments_(segments.begin(), segments.end()) {
    for (const std::string& s : segments_) {
        if (!text_.empty()) text_ += ' ';
        text_ += s;
    }
    classify();
}

// As in a member cache: the sequence is odd while a fill is under way, and every field is
// loaded with acquire, so a reader that saw any field of a fill sees the sequence change.
bool CompiledPath::recallRootWord(const RootWordMemo& key, RootWordMemo& out) const noexcept {
    const uint32_t seq = rootSeq_.load(std::memory_order_acquire);
    if (seq & 1u) return false;
    out.epoch = rootEpoch_.load(std::memory_order_acquire);
    out.order = rootOrder_.load(std::memory_order_acquire);
    out.dc = rootDC_.load(std::memory_order_acquire);
    out.mask = rootMask_.load(std::memory_order_acquire);
    out.word = rootWord_.load(std::memory_order_acquire);
    out.xt = rootXT_.load(std::memory_order_acquire);
    if (rootSeq_.load(std::memory_order_relaxed) != seq) return false;
    return out.word && out.epoch == key.epoch && out.order == key.order && out.dc == key.dc
        && out.mask == key.mask;
}

void CompiledPath::rememberRootWord(const RootWordMemo& memo) const noexcept {
    uint32_t seq = rootSeq_.load(std::memory_order_relaxed);
    if ((seq & 1u)
        || !rootSeq_.compare_exchange_strong(
            seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
    }
    rootEpoch_.store(memo.epoch, std::memory_order_release);
    rootOrder_.store(memo.order, std::memory_order_release);
    rootDC_.store(memo.dc, std::memory_order_release);
    rootMask_.store(memo.mask, std::memory_order_release);
    rootWord_.store(memo.word, std::memory_order_release);
    rootXT_.store(memo.xt, std::memory_order_release);
    rootSeq_.store(seq + 2, std::memory_order_release);
}

void CompiledPath::classify() {
    kinds_.reserve(segments_.size());
    for (const std::string& s : segments_)
        kinds_.push_back(pathSegKind(s));
    shapeError_ = checkCompoundPathShape(selector_, segments_);
    if (!kinds_.empty() && kinds_[0] == PathSeg::Name) {
        if (segments_[0] == "l") recordRoot_ = RecordRoot::Locals;
        if (segments_[0] == "pls") recordRoot_ = RecordRoot::Pls;
    }
    const bool oneMember = !shapeError_ && segments_.size() >= 2 && kinds_[0] == PathSeg::Dot
        && kinds_[1] == PathSeg::Name;
    if (oneMember && segments_.size() == 2) shape_ = PathShape::Read;
    if (oneMember && segments_.size() == 3) {
        switch (kinds_[2]) {
        case PathSeg::Fetch:
            shape_ = PathShape::Read;
            break;
        case PathSeg::Store:
            shape_ = PathShape::Write;
            break;
        case PathSeg::Call:
            shape_ = PathShape::Call;
            break;
        default:
            break;
        }
    }
    caches_ = std::make_unique<MemberCache[]>(segments_.size());
}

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
    const ThreadTaskScope scope(*task);
    Error e = runBreakableStep(*task, [&] { return walkCompoundPath(frame, selector, segs); });
    if (e) return e;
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
    const std::string text = compoundFrozenPathLiteral(*p);
    bootstrapEmitCompoundLiteral(cs, Value::ofStr(text), task);
    // The word carries the bits of the members its path reaches, as it carries those of the
    // words it calls: it is found and taken by token only under a mask that allows them.
    if (Word* b = cs.dc->dict->peekBuilding())
        b->srFlags |= reachedBits(task, rp, cs.dc, *makeRef<CompiledPath>(text));
    return nullptr;
}

void handleCompound(RunFrame& frame) {
    if (!frame.rp || !frame.task) return;
    ValueStack& ds = frame.rp->dataStack;
    if (ds.empty()) return;
    if (const CompiledPath* path = ds.peek().as<CompiledPath>()) {
        // Taken off as it is, so the record's count moves only when the literal's load did.
        const Value held = ds.pop();
        if (path->shape() != PathShape::General && walkRememberedMember(frame, *path)) return;
        raiseIf(path->shapeError());
        raiseIf(walkCompiledPath(frame, *path));
        return;
    }
    if (!ds.peek().isStr() || ds.peek().asStr().empty()) return;
    const Ref<CompiledPath> path = compiledPathOfText(ds.peek());
    ds.pop();
    raiseIf(path->shapeError());
    raiseIf(walkCompiledPath(frame, *path));
}

} // namespace orvek
