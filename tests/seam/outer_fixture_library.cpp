// A small outer library, built and linked like the real ones: it fills one catalog row of the
// graphics library and one sub-operation of a matrix family, and the core names neither.
#include "kernel/linked_library.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::fixture {

namespace {

void pointOrigin(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::ofStr("origin"));
}

constexpr MemberRow kPointMembers[] = {
    classMethodRow("origin", pointOrigin),
};

Ref<Type> createPointType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kPointMembers);
}

void vecNegate(ValueStack& ds) {
    const int32_t v = ds.pop().asInt();
    ds.push(Value::ofInt(-v));
}

constexpr TypeCreatorRow kTypes[] = {
    {BuiltinType::Point, createPointType},
};

constexpr SubOpHandlerRow kSubOps[] = {
    {Op::VecUnary, 1, vecNegate},
};

constexpr LinkedLibrary kFixtureLibrary {"fixture", Library::Graphics, kTypes, {}, kSubOps};

} // namespace

ORVEK_LINKED_LIBRARY(kFixtureLibrary)

} // namespace orvek::fixture
