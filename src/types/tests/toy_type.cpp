// The toy host type of the type-system tests, described by member tables.
#include "types/tests/toy_type.h"
#include "kernel/frame_stacks.h"

#include "kernel/dictionary_context.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "text/string_builder.h"
#include "types/builtin_types.h"
#include "types/host_adapter.h"
#include "types/json_wire.h"
#include "types/member_table.h"
#include "types/type_invoke.h"
#include "types/value_ref.h"

#include <map>
#include <mutex>

namespace orvek::toy {

namespace {

// Implements a host type whose members are plain functions bound by tables. Each row ties a name
// or an item access to a handler, and handlers shared by several rows tell them apart by a
// sub-code. A handler turns its receiver back into a ToyObj through self; methods take operands
// from the frame's data stack and push results there, while getters return theirs. The build
// functions attach the tables to a new Type, and registerToyTypes files the child before its
// parent and then resolves both. Toys hold their own state, but mottos are shared by the process
// under a mutex.
enum ToyProperty : int32_t { kCount, kLabel, kSize, kSecret };
// Indexed by ToyProperty, so both lists must keep the same order; toyPropertyRef finds its
// property by the name at that position.
constexpr std::array<std::string_view, 4> kPropertyNames = {"count", "label", "size", "secret"};
enum ToyMethodRef : int32_t { kBumpRef, kWipeRef };
constexpr std::array<std::string_view, 2> kMethodRefNames = {"bump", "wipe"};

// The reference points into the object that the value holds, so it is good only while something
// keeps that object alive.
ToyObj& self(const Value& v) {
    auto* t = v.as<ToyObj>();
    if (!t) raisef("Toy: receiver is %T, want Toy", v);
    return *t;
}

int32_t intOperand(const Value& v, std::string_view what) {
    if (!v.isInt()) raisef("Toy: %s is %T, want Int", what, v);
    return v.asInt();
}

// A new sub-code needs its own case here, because one that is not listed reads as the secret.
Value toyGet(const Value& recv, int32_t sub) {
    ToyObj& t = self(recv);
    switch (sub) {
    case kCount:
        return Value::ofInt(t.count);
    case kLabel:
        return Value::ofStr(t.label);
    case kSize:
        return Value::ofInt(kCells);
    default:
        return Value::ofInt(t.secret);
    }
}

// The property types coerce the value first, so an Int or String arrives here.
void toySet(const Value& recv, const Value& v, int32_t sub) {
    ToyObj& t = self(recv);
    if (sub == kLabel) {
        t.label = std::string(v.asStr());
    } else if (sub == kCount) {
        t.count = v.asInt();
    } else {
        // kSecret ends up here; kSize does not, as its row has no setter.
        t.secret = v.asInt();
    }
}

void toyBump(RunFrame& f, const TypeObjPair& p, int32_t) {
    ToyObj& t = self(p.obj);
    t.count += intOperand(ds(f).pop(), "step");
}

// Pushes label and count joined by a colon: a toy labelled "toy" with count 4 gives "toy:4".
void toyDescribe(RunFrame& f, const TypeObjPair& p, int32_t) {
    ToyObj& t = self(p.obj);
    ds(f).push(Value::ofStr(t.label + ":" + std::to_string(t.count)));
}

// The handler checks no permission itself; the restriction is the kRestrictBit in its row.
void toyWipe(RunFrame&, const TypeObjPair& p, int32_t) {
    self(p.obj).count = 0;
}

// Serves the four property references. The ref holds the type's own metadata record, so the one
// for "secret" carries that property's restriction with it.
void toyPropertyRef(RunFrame& f, const TypeObjPair& p, int32_t sub) {
    PropertyMetadata& pm = propertyByName(p.typ, kPropertyNames[static_cast<size_t>(sub)]);
    ds(f).push(Value::ofObject(new PropertyRef(p, Ref<PropertyMetadata>(&pm))));
}

// Unlike a property reference, this one is made from the object and a method name, without looking
// up the metadata here.
void toyMethodRef(RunFrame& f, const TypeObjPair& p, int32_t sub) {
    ds(f).push(Value::of(newMethodRef(p.obj, kMethodRefNames[static_cast<size_t>(sub)])));
}

// In a class method the pair's object is the type itself. New toys take their type from it, so a
// type filed under another name makes toys of that type and not of Toy.
Type* receiverType(const TypeObjPair& p) {
    Type* t = p.obj.as<Type>();
    if (!t) raisef("Toy: class receiver is %T, want Type", p.obj);
    return t;
}

void toyNew(RunFrame& f, const TypeObjPair& p, int32_t) {
    ds(f).push(Value::ofObject(new ToyObj(receiverType(p), "toy")));
}

// Class methods called by name with the type on the data stack find the type on top, as
// every method finds its receiver there; they take it off before their arguments.
void dropReceiverOnTop(RunFrame& f, const TypeObjPair& p) {
    // An empty stack, or a top that is not the receiver, is left as it is, so the arguments are
    // found in the same place either way.
    if (!ds(f).empty() && ds(f).peek().sameAs(p.obj)) ds(f).pop();
}

void toyNewLabeled(RunFrame& f, const TypeObjPair& p, int32_t) {
    dropReceiverOnTop(f, p);
    Value label = ds(f).pop();
    if (!label.isStr()) raisef("Toy: label is %T, want String", label);
    ds(f).push(Value::ofObject(new ToyObj(receiverType(p), std::string(label.asStr()))));
}

// Lets a script restrict its own task, as a session's security mask would.
void toyLockDown(RunFrame& f, const TypeObjPair& p, int32_t) {
    dropReceiverOnTop(f, p);
    // The new bits are OR-ed into the current mask, so a script can add restrictions but not lift
    // them: mask 2 with operand 1 becomes 3.
    const uint32_t mask
        = f.task->restrict.load() | static_cast<uint32_t>(intOperand(ds(f).pop(), "mask"));
    f.task->sessionRestrict = mask;
    f.task->setMask(mask);
}

// The motto is kept per type, so sessions that each register their own Toy do not meet. Each
// entry holds its type, so a later session's Toy cannot be made at a freed one's address and
// find its motto.
struct Motto {
    Ref<const Type> type;
    std::string text;
};
// Made on the first call and never deleted, so the map outlives static destruction at exit. The
// caller must hold gMottoMu for as long as it uses the reference.
std::map<const Type*, Motto>& mottos() {
    static auto* m = new std::map<const Type*, Motto>();
    return *m;
}
std::mutex gMottoMu;

Value toyGetMotto(const Value& recv, int32_t) {
    std::lock_guard lock(gMottoMu);
    auto it = mottos().find(recv.as<Type>());
    // A type whose motto was never set has no entry and reads as "play".
    return Value::ofStr(it == mottos().end() ? "play" : it->second.text);
}

void toySetMotto(const Value& recv, const Value& v, int32_t) {
    std::lock_guard lock(gMottoMu);
    const Type* type = recv.as<Type>();
    mottos()[type] = Motto {Ref<const Type>(type), std::string(v.asStr())};
}

Value toyGetVersion(const Value&, int32_t) {
    return Value::ofInt(3);
}

// All the "as" properties read this one field, so a value stored through one of them is what the
// others give back; the getter converts nothing.
Value toyGetHeld(const Value& recv, int32_t) {
    return self(recv).held;
}

void toySetHeld(const Value& recv, const Value& v, int32_t) {
    self(recv).held = v;
}

// ( value -- text ): calls the value's `_renderJson` through the run's own frame, with a
// fresh builder on the Z stack, and gives what it wrote. A `_renderJson` written in the
// language would write only after this returns, so only native ones are rendered here.
void toyRenderJson(RunFrame& f, const TypeObjPair& p, int32_t) {
    dropReceiverOnTop(f, p);
    const TypeObjPair pair = newTypeObjPair(ds(f).pop());
    // This Ref keeps the builder alive after it leaves the Z stack, so its text can still be read.
    auto sb = makeRef<StringBuilder>();
    f.rp->zStack.push(Value::of(sb));
    typeInvokeNamed(pair.typ, &f, nullptr, pair, InvokeKind::CallMethod, "_renderJson");
    f.rp->zStack.pop();
    ds(f).push(Value::ofStr(sb->toString()));
}

// ( name -- ): files a type like Toy under the name in the running task's own registrar and
// gives it a type word, as a session does when it registers a host type.
void toyFileKin(RunFrame& f, const TypeObjPair& p, int32_t) {
    dropReceiverOnTop(f, p);
    const Value name = ds(f).pop();
    if (!name.isStr()) raisef("Toy: kin name is %T, want String", name);
    DictionaryContext* dc = f.task->dc;
    TypeRegistrar& tr = *registrarOf(dc);
    Ref<Type> kin = buildToyType(tr, std::string(name.asStr()));
    tr.registerCurrentType(kin);
    // Resolving binds the member types and the parent, which were given by name, before the word
    // makes the type reachable.
    tr.resolveRegistrations();
    addTypeDictionaryWord(dc, kin.get());
}

// The order of the property rows is the order in which getPropertyNames lists them. A null setter
// makes a property read-only. The restriction comes after the sub-code, which is why "wipe" passes
// a 0 it does not use.
constexpr MemberRow kToyMembers[] = {
    propertyRow("count", "Int", toyGet, toySet, kCount),
    propertyRow("label", "String", toyGet, toySet, kLabel),
    propertyRow("size", "Int", toyGet, nullptr, kSize),
    propertyRow("secret", "Int", toyGet, toySet, kSecret, kRestrictBit),
    propertyRow("asAny", "Any", toyGetHeld, toySetHeld),
    propertyRow("asBool", "Bool", toyGetHeld, toySetHeld),
    propertyRow("asString", "String", toyGetHeld, toySetHeld),
    propertyRow("asInt", "Int", toyGetHeld, toySetHeld),
    propertyRow("asUint", "Uint", toyGetHeld, toySetHeld),
    propertyRow("asFloat", "Float", toyGetHeld, toySetHeld),
    propertyRow("asNull", "Null", toyGetHeld, toySetHeld),
    methodRow("bump", toyBump),
    methodRow("describe", toyDescribe),
    methodRow("wipe", toyWipe, 0, kRestrictBit),
    methodRow("countRef", toyPropertyRef, kCount),
    methodRow("labelRef", toyPropertyRef, kLabel),
    methodRow("sizeRef", toyPropertyRef, kSize),
    methodRow("secretRef", toyPropertyRef, kSecret),
    methodRow("bumpRef", toyMethodRef, kBumpRef),
    methodRow("wipeRef", toyMethodRef, kWipeRef),
    methodRow("_renderJson", nativeRenderJson),
    classPropertyRow("version", "Int", toyGetVersion),
    classPropertyRow("motto", "String", toyGetMotto, toySetMotto),
    classMethodRow("new", toyNew),
    classMethodRow("newLabeled", toyNewLabeled),
    classMethodRow("lockDown", toyLockDown),
    classMethodRow("renderJson", toyRenderJson),
    classMethodRow("fileKin", toyFileKin),
};

// The base handlers ignore their receiver, so they serve a Toy that inherits them without any
// cast.
Value baseOrigin(const Value&, int32_t) {
    return Value::ofStr("workshop");
}

void baseKind(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::ofStr("toy"));
}

void baseFamily(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::ofStr("toys"));
}

constexpr MemberRow kToyBaseMembers[] = {
    propertyRow("origin", "String", baseOrigin),
    methodRow("kind", baseKind),
    classMethodRow("family", baseFamily),
};

// Accepts 0 to 3, as kCells is 4; -1 and 4 both raise.
int32_t cellIndex(const Value& ordinal) {
    const int32_t i = intOperand(ordinal, "index");
    if (i < 0 || i >= kCells) raisef("Toy: index %d out of range for len %d", i, kCells);
    return i;
}

// Gives null for an absent key and raises for a key that is not a string. The pointer goes into
// the slots vector, so adding a slot can make it invalid.
Value* slotOf(ToyObj& t, const Value& key) {
    if (!key.isStr()) raisef("Toy: key is %T, want String", key);
    for (auto& [name, v] : t.slots) {
        if (name == key.asStr()) return &v;
    }
    return nullptr;
}

// Reads two indexes without checking how many came; that count is fixed by the arity of 2 in the
// item rows. Both types are checked before the range, and each index runs from 0 to 2.
Value& gridCell(ToyObj& t, std::span<const Value> idx) {
    const int32_t r = intOperand(idx[0], "row");
    const int32_t c = intOperand(idx[1], "column");
    if (r < 0 || r >= kGrid || c < 0 || c >= kGrid) raisef("Toy: cell %d,%d out of range", r, c);
    return t.grid[static_cast<size_t>(r)][static_cast<size_t>(c)];
}

Value toyCell(const Value& r, const Value& o, int32_t) {
    return self(r).cells[static_cast<size_t>(cellIndex(o))];
}

void setToyCell(const Value& r, const Value& o, const Value& v, int32_t) {
    self(r).cells[static_cast<size_t>(cellIndex(o))] = v;
}

Value toySlot(const Value& r, const Value& k, int32_t) {
    Value* v = slotOf(self(r), k);
    if (!v) raisef("Toy: no key %q", k.asStr());
    return *v;
}

void setToySlot(const Value& r, const Value& k, const Value& v, int32_t) {
    // Overwriting a slot that is found keeps one entry per key; a new key goes to the end.
    if (Value* slot = slotOf(self(r), k)) {
        *slot = v;
        return;
    }
    self(r).slots.emplace_back(std::string(k.asStr()), v);
}

// An absent key is an answer here and not a fault, but a key that is not a string still raises.
bool hasToySlot(const Value& r, const Value& k, int32_t) {
    return slotOf(self(r), k) != nullptr;
}

Value toyGridCell(const Value& r, std::span<const Value> idx, int32_t) {
    return gridCell(self(r), idx);
}

// The value comes before the indexes here, unlike in the ordinal and key setters, where it comes
// last.
void setToyGridCell(const Value& r, const Value& v, std::span<const Value> idx, int32_t) {
    gridCell(self(r), idx) = v;
}

// Both multi-index rows must name the same number of indexes, or registerItems faults.
constexpr ItemRow kToyItems[] = {
    getByOrdinalRow(toyCell),
    setByOrdinalRow(setToyCell),
    getByKeyRow(toySlot),
    setByKeyRow(setToySlot),
    hasByKeyRow(hasToySlot),
    getByIndicesRow(toyGridCell, 2),
    setByIndicesRow(setToyGridCell, 2),
};

} // namespace

ToyObj::ToyObj(Type* t, std::string l)
    : type(t)
    , label(std::move(l)) {
    // A default Value is null, while the item type is Int, so cells nobody has written must be
    // filled to read as 0.
    cells.fill(Value::ofInt(0));
    for (auto& row : grid)
        row.fill(Value::ofInt(0));
}

Ref<Type> buildToyType(TypeRegistrar& tr, std::string name) {
    auto t = makeRef<Type>(name, &zeroNull, makePointerTypeCheckCoerce<ToyObj>(name));
    t->setRegistrar(&tr);
    registerMembers(*t, kToyMembers);
    registerItems(*t, "Int", kToyItems);
    // The parent is given by name, so ToyBase need not exist yet when Toy is built.
    addClassResolution(t.get(), "ToyBase");
    return t;
}

Ref<Type> buildToyBaseType(TypeRegistrar& tr) {
    auto t = makeRef<Type>(
        "ToyBase", &zeroNull, makeHostTypeCheckCoerce("ToyBase", contractKind<ToyObj>("ToyObj")));
    t->setRegistrar(&tr);
    registerMembers(*t, kToyBaseMembers);
    return t;
}

// Toy goes first so that its parent is still unknown when it is filed, which leaves the link to
// resolveRegistrations. The local Refs end here, so the bare pointers returned rely on the
// registrar to keep the types alive.
ToyTypes registerToyTypes(TypeRegistrar& tr) {
    Ref<Type> toy = buildToyType(tr);
    tr.registerCurrentType(toy);
    Ref<Type> base = buildToyBaseType(tr);
    tr.registerCurrentType(base);
    tr.resolveRegistrations();
    return {toy.get(), base.get()};
}

} // namespace orvek::toy
