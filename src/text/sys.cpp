// The Sys record, the process-wide instance the catalog makes, the language type Sys with
// exec?, and the word `sys` that pushes the instance.
#include "text/sys.h"

#include "collections/list_makers.h"
#include "kernel/cores.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <atomic>

namespace orvek {

namespace {

// Passed only in the exec? row of the member table, so the four properties carry no such bits.
constexpr uint32_t kSysExec = srBits(SR::SysExec);

// A plain pointer that owns nothing: createSysType makes the object immortal before storing it
// here. It goes from null to set, and no code here clears it.
std::atomic<Sys*> gSys {nullptr};

// Builds a new list holding its own string values, so later changes to the source texts don't
// reach it. An empty span gives an empty list.
Ref<StringList> stringListOf(std::span<const std::string> texts) {
    std::vector<Value> items;
    items.reserve(texts.size());
    for (const std::string& s : texts)
        items.push_back(Value::ofStr(s));
    return initNewStringList(std::move(items));
}

// The reference points into the object that v refers to, so it must not outlive that object. A
// value of another type raises the mismatch fault instead of returning.
const Sys& sysOf(const Value& v) {
    const auto* s = v.as<Sys>();
    if (!s) raiseTypeMismatch("Sys", v);
    return *s;
}

// Set in the argv and params rows below and handed back to sysList as its selector.
enum SysList { kArgv, kParams };

// One getter serves both list properties; a selector other than kArgv gives params.
Value sysList(const Value& recv, int32_t which) {
    const Sys& s = sysOf(recv);
    return Value::of(which == kArgv ? s.argv() : s.params());
}

Value sysIsTty(const Value& recv, int32_t) {
    return Value::ofBool(sysOf(recv).isTty());
}

Value sysCoreCount(const Value& recv, int32_t) {
    // Called only for its type check: the core count doesn't depend on the object.
    sysOf(recv);
    return Value::ofInt(processCoreCount());
}

// ( program args seconds -- output code true | output message false )
void sysExec(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    // Operands come off in reverse of the order they were pushed: seconds, then the list, then the
    // program name.
    const int32_t seconds = popInt(ds);
    const Value list = ds.pop();
    const auto* args = list.as<StringList>();
    if (!args) raiseTypeMismatch("StringList", list);
    const std::string program = popString(ds);
    // The arguments are copied out inside the callback, so the child runs from this vector and not
    // from the list's own storage.
    std::vector<std::string> argv;
    args->withItems([&argv](const std::vector<Value>& items) {
        argv.reserve(items.size());
        for (const Value& a : items)
            argv.emplace_back(a.asStr());
    });
    const std::shared_ptr<ExecContext> ctx = sysExecContext(seconds);
    const ChildResult r = runSysExecCombined(*ctx, program, argv);
    pushSysExecModal(ds, r);
    ctx->cancel();
}

constexpr MemberRow kSysMembers[] = {
    propertyRow("argv", "StringList", sysList, nullptr, kArgv),
    propertyRow("params", "StringList", sysList, nullptr, kParams),
    propertyRow("isTty", "Bool", sysIsTty),
    propertyRow("coreCount", "Int", sysCoreCount),
    methodRow("exec?", sysExec, 0, kSysExec),
};

} // namespace

// The permission check comes first, so a refused task gets nothing on its stack.
void opSys(RunCtx& c) {
    requireOpAllowed(c);
    c.ds().push(Value::ofObject(processSys()));
}

Sys::Sys(Ref<StringList> argv, Ref<StringList> params, bool isTty)
    : argv_(std::move(argv))
    , params_(std::move(params))
    , isTty_(isTty) { }

// The lock covers the copying of the Ref, which setLaunch may be replacing on another thread. The
// returned Ref keeps its list alive even after such a replacement.
Ref<StringList> Sys::argv() const {
    std::lock_guard lock(mu_);
    return argv_;
}

Ref<StringList> Sys::params() const {
    std::lock_guard lock(mu_);
    return params_;
}

void Sys::setLaunch(Ref<StringList> argv, Ref<StringList> params) {
    std::lock_guard lock(mu_);
    argv_ = std::move(argv);
    params_ = std::move(params);
}

Type* Sys::orvekType() const {
    return builtinType(BuiltinType::Sys);
}

// The terminal test runs once, here. isTty_ is const, so redirecting standard input later doesn't
// change the answer.
Ref<Sys> newSys() {
    return makeRef<Sys>(newStringList(), newStringList(), ::isatty(STDIN_FILENO) == 1);
}

Sys* processSys() noexcept {
    return gSys.load(std::memory_order_acquire);
}

// Both lists are built before setLaunch takes the lock, which then covers just the two
// assignments.
void setSysLaunch(std::span<const std::string> argv, std::span<const std::string> params) {
    Sys* s = processSys();
    if (!s) raise("SetSysLaunch: Sys not initialized");
    s->setLaunch(stringListOf(argv), stringListOf(params));
}

void pushSysExecModal(ValueStack& s, const ChildResult& r) {
    s.push(Value::ofStr(r.output));
    // A non-zero exit code is not an error: output "x" with code 3 leaves "x" 3 true. With an
    // error set the code is not pushed, but output gathered before the failure still is.
    if (r.error) {
        s.push(Value::ofStr(r.error->text()));
        s.push(Value::ofBool(false));
    } else {
        s.push(Value::ofInt(r.code));
        s.push(Value::ofBool(true));
    }
}

// The catalog makes the type once; the process-wide Sys is made with it, after the list
// types it holds, and lives as long as the process.
Ref<Type> createSysType(std::string_view name) {
    Ref<Type> t = withMembers(pointerRecordType<Sys>(name), kSysMembers);
    processCoreCount();
    // A second call makes another type but keeps the existing instance, so launch lists already
    // set survive.
    if (!processSys()) {
        Ref<Sys> s = newSys();
        // Must happen before s goes out of scope: gSys holds no reference, so the object would
        // otherwise be destroyed at the end of this block.
        s->makeImmortal();
        // The release store pairs with the acquire load in processSys, so a thread that sees the
        // pointer also sees a fully built object.
        gSys.store(s.get(), std::memory_order_release);
    }
    return t;
}

} // namespace orvek
