// The class-only language type Env: configuration values by name from the .env file and the
// environment, and their substitution into monikers. Both members read the file, so both
// carry the FileRead bit.
#include "kernel/arg_checks.h"
#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/data_types.h"
#include "services/dot_env.h"
#include "services/moniker.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

// ( name -- value true ) or ( name -- false )
void envGet(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const std::optional<std::string> value = envLookup(popStringArg(ds, "Env.get"));
    if (value) ds.push(Value::ofStr(*value));
    ds.push(Value::ofBool(value.has_value()));
}

// ( moniker name -- flag ): the moniker is changed in place and not pushed back.
void envSubMoniker(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const std::string name = popStringArg(ds, "Env.subMoniker");
    const Ref<Moniker> moniker = popObjectArg<Moniker>(ds, "Env.subMoniker", "Moniker");
    const std::optional<std::string> value = envLookup(name);
    if (value) moniker->substitute(name, *value);
    ds.push(Value::ofBool(value.has_value()));
}

constexpr uint32_t kFileRead = srBits(SR::FileRead);

constexpr MemberRow kEnvMembers[] = {
    classMethodRow("get", envGet, 0, kFileRead),
    classMethodRow("subMoniker", envSubMoniker, 0, kFileRead),
};

} // namespace

Ref<Type> createEnvType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kEnvMembers);
}

} // namespace orvek::services
