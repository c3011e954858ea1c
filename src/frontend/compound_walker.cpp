// The compound path walker: finds the root value of a member path and applies each segment
// in turn (member access, property read and write, method reference and call, collection
// fetch, test and store), leaving the result on the data stack.
#include "frontend/compound.h"

#include "frontend/parser.h"
#include "kernel/axiom_table.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "types/dynamic_object.h"
#include "types/host_adapter.h"
#include "types/member_cache.h"
#include "types/type_invoke.h"
#include "types/value_ref.h"

#include <array>
#include <span>

namespace orvek {

namespace {

using Segments = std::span<const std::string>;

constexpr std::array<std::string_view, 7> kCollectionAffixes
    = {"@()", "@[]", "@{}", "?{}", "!()", "![]", "!{}"};

bool isCollectionAffix(std::string_view s) {
    for (std::string_view a : kCollectionAffixes) {
        if (s == a) return true;
    }
    return false;
}

bool isStoreSegment(std::string_view s) {
    return s == "!" || s == "!()" || s == "![]" || s == "!{}";
}

// How the name after a "." is used, decided by the segment after the name.
enum class Follow { Last, Other, Ref, FetchOrStore, Call };

bool isCollectionSeg(PathSeg k) {
    return k >= PathSeg::FetchOrdinal;
}

// What the end of the walk leaves on the data stack.
enum class Terminal { ValueUnlessNull, Value };

bool hasMemberAccess(Segments segs) {
    if (segs.front() == "@") return true;
    for (const std::string& s : segs) {
        if (s == "." || isCollectionAffix(s)) return true;
    }
    return false;
}

bool startsAtReceiver(std::string_view first) {
    return first == "@" || first == "." || isCollectionAffix(first);
}

class Walker {
public:
    Walker(RunFrame& frame, const CompiledPath& path)
        : frame_(frame)
        , path_(path)
        , selector_(path.selector()) { }

    Error walk();

private:
    ValueStack& ds() { return frame_.rp->dataStack; }
    ValueStack& rootStack() {
        ValueStack* s
            = selector_ >= 1 && selector_ <= 5 ? frame_.rp->stackBySelector(selector_) : nullptr;
        return s ? *s : ds();
    }
    bool anyRoot() const { return locals_ || pls_; }

    // The segments past the record root, by position.
    size_t size() const { return path_.size() - base_; }
    const std::string& seg(size_t i) const { return path_.segments()[base_ + i]; }
    PathSeg kind(size_t i) const { return path_.kind(base_ + i); }
    Follow dotFollowMode(size_t dot) const;

    Error bindRoot(size_t& next);
    Error bindRecordRoot();
    Error copyRootReceiver();
    FoundWord lookUpRootWord(const std::string& name);
    FoundWord findRootWord(const std::string& name);
    Error materialize(const std::string& name);
    Error step(size_t& i);
    Error dotMember(size_t nameAt, Follow mode);
    Error lookUpMember(const TypeObjPair& pair, size_t nameAt, Follow mode);
    Error dotProperty(const TypeObjPair& pair, PropertyMetadata* pm, Follow mode);
    Error dotMethod(const TypeObjPair& pair, MethodMetadata* mm, Follow mode);
    Value readProperty(const TypeObjPair& pair, PropertyMetadata* pm);
    TypeObjPair focusPair() const;
    void setFocus(Value v) {
        focus_ = std::move(v);
        focusIsPair_ = false;
    }
    void setFocusPair(TypeObjPair p) {
        pair_ = std::move(p);
        focusIsPair_ = true;
    }
    void finish(Terminal t) {
        const Value v = focusIsPair_ ? pair_.obj : focus_;
        if (t == Terminal::Value || !v.isNull()) ds().push(v);
        done_ = true;
    }
    void fetchItem(
        int32_t invokeKind, int32_t want, const char* deltaFault, const char* emptyFault);
    void fetchMultiIndex();
    void queryCollection();

    RunFrame& frame_;
    const CompiledPath& path_;
    size_t base_ = 0;
    int32_t selector_;
    bool locals_ = false;
    bool pls_ = false;
    Value focus_;
    TypeObjPair pair_;
    bool focusIsPair_ = false;
    Terminal terminal_ = Terminal::ValueUnlessNull;
    bool callNow_ = false;
    bool done_ = false;
};

TypeObjPair Walker::focusPair() const {
    if (focusIsPair_) return pair_;
    if (const auto* pr = focus_.as<PropertyRef>()) return pr->parent;
    if (const auto* mr = focus_.as<MethodRef>()) return mr->parent;
    return newTypeObjPair(focus_);
}

// The path without its record root ("l" or "pls"), which the walk binds apart.
Segments withoutRecordRoot(Segments segs) {
    if (!segs.empty() && (segs.front() == "l" || segs.front() == "pls")) return segs.subspan(1);
    return segs;
}

// What makes a path unwalkable whatever the values it meets; it depends on the segments and
// the selector alone.
Error checkPathShape(int32_t selector, Segments all) {
    const Segments segs = withoutRecordRoot(all);
    if (segs.empty()) return makeError("compound: empty path");
    if (!hasMemberAccess(segs)) return makeError("compound: not a member-access path");
    if (Error e = validateCompoundPathSegments(segs)) return e;
    if (selector == 0 && segs.size() == all.size() && startsAtReceiver(segs.front())) {
        for (const std::string& s : segs) {
            if (isStoreSegment(s)) {
                return makeError("compound: store path requires t:/x:/y:/z:/o: prefix");
            }
        }
    }
    return nullptr;
}

Follow Walker::dotFollowMode(size_t dot) const {
    if (dot + 2 >= size()) return Follow::Last;
    switch (kind(dot + 2)) {
    case PathSeg::Ref:
        return Follow::Ref;
    case PathSeg::Store:
    case PathSeg::Fetch:
        return Follow::FetchOrStore;
    case PathSeg::Call:
        return Follow::Call;
    default:
        return Follow::Other;
    }
}

Error Walker::walk() {
    locals_ = path_.recordRoot() == CompiledPath::RecordRoot::Locals;
    pls_ = path_.recordRoot() == CompiledPath::RecordRoot::Pls;
    base_ = locals_ || pls_ ? 1 : 0;
    size_t i = 0;
    if (Error e = bindRoot(i)) return e;
    while (!done_ && i < size()) {
        if (Error e = step(i)) return e;
    }
    if (!done_) finish(terminal_);
    return nullptr;
}

// The locals record of the innermost colon frame, or the task's own record.
Error Walker::bindRecordRoot() {
    if (locals_) {
        Value& locals = frame_.rp->returnStack.peek().getLocals();
        if (locals.isNull()) locals = newEmptyDynamicObject();
        setFocusPair(newTypeObjPair(locals));
        return nullptr;
    }
    if (!frame_.task) return makeError("compound: pls. requires Task");
    setFocusPair(newTypeObjPair(frame_.task->getPls()));
    return nullptr;
}

// The receiver stays where it is: the first value from the top that is no member reference.
Error Walker::copyRootReceiver() {
    ValueStack& s = rootStack();
    for (int32_t i = 0; i < s.len(); i++) {
        if (!isMemberRef(s.at(i))) {
            setFocusPair(newTypeObjPair(s.at(i)));
            return nullptr;
        }
    }
    return makeError("compound: no receiver on context stack");
}

// A compiled path's root word is its own context's first: the library's paths resolve in the
// library alone, so a word that a session names like a core type does not stand in for it when
// library code runs in that session. Other contexts fall back on the task's search order.
FoundWord Walker::lookUpRootWord(const std::string& name) {
    DictionaryContext* home = path_.home();
    if (!home) return findNameInTask(frame_.task, frame_.rp, name);
    FoundWord f = findNameInContext(home, name);
    // As in any look-up, a word of a narrower task's making is not there for this one.
    const uint32_t mask = frame_.task ? frame_.task->restrict.load() : 0;
    if (f.found && (f.word->madeMask & ~mask) != 0) f = {};
    if (!f.found && home != globalDC()) return findNameInTask(frame_.task, frame_.rp, name);
    return f;
}

// What a name finds depends only on the dictionaries' words, the task's search order, context
// and mask, so a path remembers its root word until one of those changes; a word the task may
// not run is refused each time all the same.
FoundWord Walker::findRootWord(const std::string& name) {
    Task* task = frame_.task;
    if (!task) return lookUpRootWord(name);
    CompiledPath::RootWordMemo memo {nameLookupEpoch(), task->currentSearchOrder.get(), task->dc,
        task->restrict.load()};
    if (CompiledPath::RootWordMemo held; path_.recallRootWord(memo, held)) {
        refuseRestrictedWord(task, held.word);
        return {held.word, held.xt, true};
    }
    FoundWord f = lookUpRootWord(name);
    if (!f.found) return f;
    refuseRestrictedWord(task, f.word);
    // A qualified name goes by the session's attached modules, which the memo does not follow.
    if (name.find('\\') != std::string::npos) return f;
    memo.word = f.word;
    memo.xt = f.xt;
    path_.rememberRootWord(memo);
    return f;
}

Error Walker::materialize(const std::string& name) {
    FoundWord f = findRootWord(name);
    if (!f.found) return errorf("unknown word %q", name);
    // A type word only pushes its type: that is done here, as the run it would nest does it
    // (from the code of the global context), without the nested run.
    if (f.word->isAxiom() && !f.word->requiresStackContext() && f.word->subCode >= 0
        && f.word->opCode.load(std::memory_order_relaxed) == op(Op::PushType)) {
        setFocus(Value::ofObject(typeOfTypeCell(frame_.task, globalDC(), f.word->subCode)));
        return nullptr;
    }
    const int32_t before = ds().len();
    if (f.word->requiresStackContext()) {
        if (Error e = checkOStackExecAllowed(selector_, f.word)) return e;
        if (Error e = runExecWordWithCS(frame_.task, frame_.rp, f.word, selector_)) return e;
    } else if (Error e = runExecWord(frame_.task, frame_.rp, f.word)) {
        return e;
    }
    if (ds().len() <= before) return errorf("compound ident %q left no value on DS", name);
    setFocus(ds().pop());
    return nullptr;
}

Error Walker::bindRoot(size_t& next) {
    const PathSeg first = kind(0);
    if (first == PathSeg::Fetch) {
        ValueStack& s = rootStack();
        if (s.empty())
            return errorf("compound: leading %q requires PropertyRef on context stack", "@");
        if (!s.peek().as<PropertyRef>()) {
            return errorf("compound: leading %q requires PropertyRef, got %T", "@", s.peek());
        }
        Value ref = s.pop();
        const auto* pr = ref.as<PropertyRef>();
        setFocus(readProperty(pr->parent, pr->property.get()));
        if (size() == 1) finish(Terminal::Value);
        next = 1;
        return nullptr;
    }
    if (first == PathSeg::Dot) return anyRoot() ? bindRecordRoot() : copyRootReceiver();
    if (isCollectionSeg(first)) {
        if (anyRoot()) return bindRecordRoot();
        if (Error e = copyRootReceiver()) return e;
        rootStack().pop();
        return nullptr;
    }
    if (locals_) return makeError("compound: l. requires .member or collection affix");
    if (pls_) return makeError("compound: pls. requires .member or collection affix");
    next = 1;
    return materialize(seg(0));
}

Error Walker::step(size_t& i) {
    const PathSeg k = kind(i);
    const bool last = i + 1 == size();
    if (k == PathSeg::Dot) {
        if (last) return errorf("compound: %q missing member name", ".");
        const Follow mode = dotFollowMode(i);
        callNow_ = mode == Follow::Call && i + 3 == size();
        if (Error e = dotMember(i + 1, mode)) return e;
        if (done_) return nullptr;
        if (mode == Follow::Ref) {
            if (i + 3 != size()) return errorf("compound: %q must be the terminal segment", "~");
            finish(Terminal::Value);
        }
        i += 2;
        return nullptr;
    }
    i++;
    switch (k) {
    case PathSeg::Fetch: {
        const auto* pr = focusIsPair_ ? nullptr : focus_.as<PropertyRef>();
        if (!pr) {
            return errorf(
                "@: focus is %T, want PropertyRef (use .prop~@ or implied read via .prop)",
                focusIsPair_ ? pair_.obj : focus_);
        }
        const TypeObjPair parent = pr->parent;
        const Ref<PropertyMetadata> pm = pr->property;
        setFocus(readProperty(parent, pm.get()));
        if (last) {
            finish(Terminal::Value);
        } else {
            terminal_ = Terminal::ValueUnlessNull;
        }
        return nullptr;
    }
    case PathSeg::Store: {
        const auto* pr = focusIsPair_ ? nullptr : focus_.as<PropertyRef>();
        if (!pr) {
            return errorf("!: focus is %T, want PropertyRef (use .prop~!)",
                focusIsPair_ ? pair_.obj : focus_);
        }
        propertyInvokeSet(pr->property.get(), &frame_, pr->parent);
        done_ = true;
        return nullptr;
    }
    case PathSeg::Call: {
        if (!last) return errorf("compound: %q must be the terminal segment", "^");
        const Value held = focusIsPair_ ? pair_.obj : focus_;
        const auto* mr = held.as<MethodRef>();
        if (!mr) raisef("^: focus is %T, want MethodRef", held);
        mr->invoke(&frame_);
        done_ = true;
        return nullptr;
    }
    case PathSeg::Ref:
        return errorf("compound: %q must immediately follow .<name>", "~");
    case PathSeg::FetchOrdinal:
    case PathSeg::FetchKey:
        fetchItem(k == PathSeg::FetchOrdinal ? InvokeKind::GetByOrdinal : InvokeKind::GetByKey, 0,
            "compound: collection fetch DS delta %d, want %d",
            "compound: collection fetch left no value on DS");
        break;
    case PathSeg::FetchMulti:
        fetchMultiIndex();
        break;
    case PathSeg::QueryKey:
        queryCollection();
        break;
    case PathSeg::StoreOrdinal:
    case PathSeg::StoreKey:
    case PathSeg::StoreMulti: {
        const TypeObjPair pair = focusPair();
        const int32_t invokeKind = k == PathSeg::StoreOrdinal ? InvokeKind::SetByOrdinal
            : k == PathSeg::StoreKey                          ? InvokeKind::SetByKey
                                                              : InvokeKind::SetByMultiIndex;
        typeInvoke(pair.typ, &frame_, nullptr, pair, invokeKind);
        done_ = true;
        return nullptr;
    }
    default:
        return errorf("compound: unexpected segment %q in member path", seg(i - 1));
    }
    if (last) finish(Terminal::Value);
    return nullptr;
}

// The member is looked up once per receiver type at each segment: a remembered look-up that
// still holds skips the search of the type's tables.
Error Walker::dotMember(size_t nameAt, Follow mode) {
    // The receiver bound at the root is used where it is; nothing rebinds it during a step.
    TypeObjPair derived;
    const TypeObjPair& pair = focusIsPair_ ? pair_ : (derived = focusPair());
    CachedMember found;
    // A type value is remembered by the type it is: its class members come first.
    const Type* typeValue = pair.obj.as<Type>();
    const bool held = typeValue
        ? path_.cache(base_ + nameAt).find(typeValue, found, MemberSide::Class)
        : path_.cache(base_ + nameAt).find(pair.typ, found);
    if (held) {
        if (found.classMember) checkClassMemberRestrict(&frame_, *typeValue);
        return found.property ? dotProperty(pair, found.property, mode)
                              : dotMethod(pair, found.method, mode);
    }
    return lookUpMember(pair, nameAt, mode);
}

// Class members of a type value come first; a class method that the mode refuses counts as
// not found, and the look-up goes on among the members every type value has. What a value
// that is no type finds is remembered for its type.
Error Walker::lookUpMember(const TypeObjPair& pair, size_t nameAt, Follow mode) {
    const std::string& name = seg(nameAt);
    const uint32_t epoch = memberLookupEpoch();
    const Type* typeValue = pair.obj.as<Type>();
    const Type* lookup = pair.typ;
    MemberCache& cache = path_.cache(base_ + nameAt);
    if (typeValue) {
        // The mode is the segment's own, so what the class tables give it holds for each walk.
        if (PropertyMetadata* cp = typeValue->getClassPropertyMetadata(name)) {
            checkClassMemberRestrict(&frame_, *typeValue);
            cache.remember(typeValue, epoch, {cp, nullptr, true}, MemberSide::Class);
            return dotProperty(pair, cp, mode);
        }
        MethodMetadata* cm = typeValue->getClassMethodMetadata(name);
        if (cm && (mode == Follow::Ref || mode == Follow::Call)) {
            checkClassMemberRestrict(&frame_, *typeValue);
            cache.remember(typeValue, epoch, {nullptr, cm, true}, MemberSide::Class);
            return dotMethod(pair, cm, mode);
        }
        // The class type shows the class tables just searched; its parent begins the rest.
        lookup = pair.typ->getParent();
    }
    CachedMember found;
    if (lookup) found.property = lookup->getPropertyMetadata(name);
    if (lookup && !found.property) found.method = lookup->getMethodMetadata(name);
    if (!found.property && !found.method) {
        return errorf("%s: no accessor %q", typeValue ? typeValue->name() : pair.typ->name(), name);
    }
    if (typeValue) {
        cache.remember(typeValue, epoch, found, MemberSide::Class);
    } else {
        cache.remember(pair.typ, epoch, found);
    }
    return found.property ? dotProperty(pair, found.property, mode)
                          : dotMethod(pair, found.method, mode);
}

Error Walker::dotProperty(const TypeObjPair& pair, PropertyMetadata* pm, Follow mode) {
    checkMemberRestrict(&frame_, pm->restrict);
    if (mode == Follow::Ref || mode == Follow::FetchOrStore) {
        setFocus(Value::of(makeRef<PropertyRef>(pair, Ref<PropertyMetadata>(pm))));
        terminal_ = Terminal::ValueUnlessNull;
        return nullptr;
    }
    setFocus(readProperty(pair, pm));
    terminal_ = mode == Follow::Last ? Terminal::Value : Terminal::ValueUnlessNull;
    return nullptr;
}

Error Walker::dotMethod(const TypeObjPair& pair, MethodMetadata* mm, Follow mode) {
    checkMemberRestrict(&frame_, mm->restrict);
    // A method named just before the final "^" is called at once, as "^" would call the
    // reference that it would otherwise be handed.
    if (callNow_) {
        methodInvokeCall(mm, &frame_, pair);
        done_ = true;
        return nullptr;
    }
    if (mode == Follow::Ref || mode == Follow::Call) {
        setFocus(Value::of(makeRef<MethodRef>(pair, Ref<MethodMetadata>(mm))));
        terminal_ = Terminal::ValueUnlessNull;
        return nullptr;
    }
    return errorf("%s: bare .%s requires %q to invoke", pair.typ->name(), mm->name, "^");
}

Value Walker::readProperty(const TypeObjPair& pair, PropertyMetadata* pm) {
    const int32_t before = ds().len();
    propertyInvokeGet(pm, &frame_, pair);
    if (ds().len() <= before) raisef("compound: property %q get left no value on DS", pm->name);
    return ds().pop();
}

// Runs an items getter, checks that the data stack moved by its operands and one result,
// and takes the result as the focus.
void Walker::fetchItem(
    int32_t invokeKind, int32_t want, const char* deltaFault, const char* emptyFault) {
    const TypeObjPair pair = focusPair();
    const int32_t before = ds().len();
    typeInvoke(pair.typ, &frame_, nullptr, pair, invokeKind);
    const int32_t delta = ds().len() - before;
    if (delta != want) raisef(deltaFault, delta, want);
    if (ds().empty()) raise(emptyFault);
    setFocus(ds().pop());
}

void Walker::fetchMultiIndex() {
    const TypeObjPair pair = focusPair();
    const ItemsMetadata* im = pair.typ->getItemsMetadata();
    if (!im || !im->getByMultiIndex || im->multiIndexArity < 1) {
        raisef("compound: %s has no @[]", pair.typ->name());
    }
    fetchItem(InvokeKind::GetByMultiIndex, 1 - im->multiIndexArity,
        "compound: @[] DS delta %d, want %d", "compound: @[] left no value on DS");
}

void Walker::queryCollection() {
    const TypeObjPair pair = focusPair();
    const int32_t d = ds().len();
    typeInvoke(pair.typ, &frame_, nullptr, pair, InvokeKind::HasByKey);
    const int32_t e = ds().len();
    if (e < d - 1) raise("compound: collection query underflow on DS");
    if (e == d - 1) raise("compound: collection query consumed operand without result");
    if (e == 0 && d == 0) raise("compound: collection query left no value on DS");
    setFocus(ds().pop());
}

} // namespace

Error checkCompoundPathShape(int32_t selector, std::span<const std::string> segments) {
    return checkPathShape(selector, segments);
}

Error walkCompoundPath(
    RunFrame& frame, int32_t selector, std::span<const std::string> segments, bool shapeChecked) {
    if (!frame.task || !frame.rp) raise("walkCompoundPath: nil task or RunProvider");
    if (!shapeChecked) {
        if (Error e = checkPathShape(selector, segments)) return e;
    }
    const Ref<CompiledPath> path = makeRef<CompiledPath>(selector, segments);
    return walkCompiledPath(frame, *path);
}

Error walkCompiledPath(RunFrame& frame, const CompiledPath& path) {
    if (!frame.task || !frame.rp) raise("walkCompoundPath: nil task or RunProvider");
    Walker w(frame, path);
    return w.walk();
}

PathSeg pathSegKind(std::string_view s) {
    static constexpr std::array<std::pair<std::string_view, PathSeg>, 12> kKinds = {{
        {".", PathSeg::Dot},
        {"@", PathSeg::Fetch},
        {"!", PathSeg::Store},
        {"^", PathSeg::Call},
        {"~", PathSeg::Ref},
        {"@()", PathSeg::FetchOrdinal},
        {"@[]", PathSeg::FetchMulti},
        {"@{}", PathSeg::FetchKey},
        {"?{}", PathSeg::QueryKey},
        {"!()", PathSeg::StoreOrdinal},
        {"![]", PathSeg::StoreMulti},
        {"!{}", PathSeg::StoreKey},
    }};
    for (const auto& [text, kind] : kKinds) {
        if (s == text) return kind;
    }
    return PathSeg::Name;
}

} // namespace orvek
