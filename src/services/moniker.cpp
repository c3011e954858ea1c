// The moniker record and its language type, whose one member makes a moniker from a text.
#include "services/moniker.h"

#include "kernel/arg_checks.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "services/data_types.h"
#include "text/string_words.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

void monikerNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    std::string text = popStringArg(ds, "Moniker.new");
    ds.push(Value::of(makeRef<Moniker>(std::move(text))));
}

constexpr MemberRow kMonikerMembers[] = {
    classMethodRow("new", monikerNew),
};

} // namespace

std::string Moniker::value() const {
    std::lock_guard lock(mu_);
    return value_;
}

void Moniker::substitute(std::string_view name, std::string_view value) {
    // With the name "host" the pattern is "$host".
    const std::string pattern = "$" + std::string(name);
    std::lock_guard lock(mu_);
    // The old text is read and the new one stored under one hold of the lock, so substitutions
    // made by two tasks at once both take effect.
    value_ = replaceText(value_, pattern, value);
}

bool Moniker::naturalString(std::string& out) const {
    // The fixed text is written without touching value_, so the data source does not show and no
    // lock is needed.
    out = "Moniker(<opaque>)";
    return true;
}

Type* Moniker::orvekType() const {
    return builtinType(BuiltinType::Moniker);
}

std::string dsnFromStackCell(const Value& v) {
    if (v.isStr()) return std::string(v.asStr());
    if (v.isNull()) return {};
    // value() gives a copy made under the moniker's lock, so a later substitute() leaves the data
    // source already taken as it was.
    if (const Moniker* m = v.as<Moniker>()) return m->value();
    raisef("DbProvider.new: dsn must be String or Moniker, got %T", v);
}

Ref<Type> createMonikerType(std::string_view name) {
    return withMembers(pointerRecordType<Moniker>(name), kMonikerMembers);
}

} // namespace orvek::services
