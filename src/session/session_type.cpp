// The language type Session (its configuration and logger as members) and the registration of
// host types on a session's module.
#include "session/session_type.h"

#include "collections/list_makers.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "session/session.h"
#include "types/builtin_creators.h"
#include "types/builtin_types.h"
#include "types/dynamic_object.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

#include <unordered_map>

namespace orvek {

namespace {

Session& sessionOf(const Value& v) {
    auto* s = v.as<Session>();
    if (!s) raisef("Session: receiver is %T, want Session", v);
    return *s;
}

Value getConfigJson(const Value& recv, int32_t) {
    return Value::ofStr(sessionOf(recv).configJson());
}

void setConfigJson(const Value& recv, const Value& v, int32_t) {
    if (!v.isStr()) raiseTypeMismatch("String", v);
    refuseLastingChange(threadRunTask(), "Session.configJson");
    sessionOf(recv).setConfigJson(std::string(v.asStr()));
}

// A copy of a value of the configuration whose records and lists are new, each made once (a
// record the configuration holds twice, or within itself, is copied so too). Texts, numbers
// and other objects are handed on as they are.
Value copyOfConfigValue(const Value& v, std::unordered_map<const Object*, Value>& made) {
    const Object* o = v.asObject();
    const auto* record = v.as<DynamicObject>();
    const auto* list = v.as<AnyList>();
    if (!record && !list) return v;
    if (const auto it = made.find(o); it != made.end()) return it->second;
    if (list) {
        Ref<AnyList> copy = newAnyListWithCapacity(0);
        made.emplace(o, Value::of(copy));
        for (const Value& item : list->itemsCopy())
            copy->append(copyOfConfigValue(item, made));
        return Value::of(copy);
    }
    Ref<DynamicObject> copy = newDynamicObject();
    if (v.as<AtomicDynamicObject>()) copy = newAtomicDynamicObject();
    made.emplace(o, Value::of(copy));
    for (const DynamicObject::Item& field : record->items())
        copy->set(field.name, copyOfConfigValue(field.value, made));
    return Value::of(copy);
}

// The configuration outlives a request: one restricted beyond its session reads a copy of it,
// so what it writes into the records it was given stays its own.
Value getConfig(const Value& recv, int32_t) {
    Ref<DynamicObject> config = sessionOf(recv).config();
    const Task* task = threadRunTask();
    if (!task || !task->restrictedBeyondSession()) return Value::of(config);
    std::unordered_map<const Object*, Value> made;
    return copyOfConfigValue(Value::of(config), made);
}

Value getLogger(const Value& recv, int32_t) {
    return Value::ofObject(sessionOf(recv).logger());
}

void setConfigMethod(RunFrame& f, const TypeObjPair& recv, int32_t) {
    Session& s = sessionOf(recv.obj);
    // What initConfig ends in: the configuration outlives the request.
    refuseLastingChange(f.task, "Session.setConfig");
    const Value v = popValue(f.rp->dataStack);
    auto* config = v.as<DynamicObject>();
    if (!config) raiseTypeMismatch("DynamicObject", v);
    s.setConfig(Ref<DynamicObject>(config));
}

constexpr MemberRow kSessionMembers[] = {
    propertyRow("configJson", "String", getConfigJson, setConfigJson),
    propertyRow("config", "DynamicObject", getConfig),
    propertyRow("logger", "Logger", getLogger),
    methodRow("setConfig", setConfigMethod),
};

// Steps 4.1 to 4.9 for one host type.
Error registerOneType(DictionaryContext* dc, const TypeReg& reg, bool& bound) {
    if (reg.name.empty()) return makeError("RegisterTypes: empty type name (use NewTypeReg)");
    if (!reg.reg) return errorf("RegisterTypes: nil reg for type %q (use NewTypeReg)", reg.name);
    TypeRegistrar* tr = registrarOf(dc);
    if (tr->get(reg.name))
        return errorf("RegisterTypes: type name %q already registered", reg.name);
    auto t = makeRef<Type>(reg.name, reg.zero ? reg.zero : &zeroNull, reg.checkCoerce);
    t->setRegistrar(tr);
    reg.reg(*t);
    tr->registerCurrentType(t);
    tr->resolveRegistrations();
    addTypeDictionaryWord(dc, t.get());
    // A type without a host record kind is the session's alone: its values answer it
    // themselves, and no process-wide binding ties the session's registrar down.
    if (reg.hostType.index == std::type_index(typeid(void))) return nullptr;
    HostKind kind = reg.hostType;
    kind.name = reg.name;
    bound = true;
    registerHostNativeType(&kind, t.get());
    return nullptr;
}

} // namespace

Type* Session::orvekType() const {
    return builtinType(BuiltinType::Session);
}

Ref<Type> createSessionType(std::string_view name) {
    return withMembers(pointerRecordType<Session>(name), kSessionMembers);
}

Error Session::registerTypes(std::span<const TypeReg> regs) {
    std::unique_lock<SendLock> send;
    if (Error e = lockSend(send)) return e;
    if (isClosed()) return errSessionClosed();
    DictionaryContext* dc = task_ ? task_->dc : nullptr;
    if (!dc || !dc->tr || !dc->dict)
        return makeError("RegisterTypes: session task has no module context");
    for (const TypeReg& reg : regs) {
        // A fault of a member-registration function, of resolution or of the binding is
        // the host's error: no exception crosses the embedding interface.
        try {
            bool bound = false;
            Error e = registerOneType(dc, reg, bound);
            if (bound) hostTypesBound_ = true;
            if (e) return e;
        } catch (const Fault& f) {
            return f.asError();
        }
    }
    return nullptr;
}

} // namespace orvek
