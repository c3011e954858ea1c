// The language type Rand: class methods that draw from the process's one pseudo-random source.
#include "kernel/random_source.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

namespace {

// Offers random draws as class methods that push their result on the run's data stack; only int
// pops an argument. No Rand value exists, so asking for the type's zero value raises.
Value zeroRand() {
    raise("Rand: no instances");
}

void randInt(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const int32_t n = popInt(ds);
    // This check must come before the subtraction: n = 0 would wrap to 4294967295 as an unsigned
    // number. A valid n = 6 passes 5 as the upper bound.
    if (n <= 0) raise("invalid argument to Intn");
    ds.push(Value::ofInt(static_cast<int32_t>(randomUpTo(static_cast<uint32_t>(n) - 1))));
}

void randFloat(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::ofFloat(randomUnitFloat()));
}

void randNormFloat(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::ofFloat(static_cast<float>(randomNormal())));
}

constexpr MemberRow kRandMembers[] = {
    classMethodRow("int", randInt),
    classMethodRow("float", randFloat),
    classMethodRow("normFloat", randNormFloat),
};

} // namespace

Ref<Type> createRandType(std::string_view name) {
    return withMembers(createClassOnlyType(name, &zeroRand), kRandMembers);
}

} // namespace orvek
