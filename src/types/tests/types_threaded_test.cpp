// The type system's tables read by other threads while their owner adds and rolls back: a
// type's member tables, a registrar's catalog and the host-type map. Every look-up finds the
// record filed under its name or nothing, and nothing read is freed under the reader. Records
// changed after they are published (a property's type when it is resolved, a word's name and
// flags) are read whole while they change.
#include "kernel/builtin_catalog.h"
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/tests/types_test_support.h"
#include "types/type_registrar.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orvek::testing {
namespace {

std::string nameFor(const char* stem, int i) {
    return stem + std::to_string(i);
}

// Members are added, never removed: readers race the adds, across the point where the table
// starts indexing its names.
TEST_F(TypesTest, MemberTablesThreadedReadsRaceAdds) {
    Ref<Type> t = plainType("Racer");
    t->setRegistrar(registrarOf(task->dc));
    constexpr int kMembers = 150;
    std::atomic<int> wrong {0};
    raceReaders(
        [&] {
            for (int i = 0; i < kMembers; i++) {
                const std::string m = nameFor("m", i), c = nameFor("c", i);
                const MemberRow rows[] = {methodRow(m, nullptr), classMethodRow(c, nullptr)};
                registerMembers(*t, rows);
            }
        },
        [&] {
            for (int i = 0; i < kMembers; i += 3) {
                const std::string m = nameFor("m", i);
                if (MethodMetadata* mm = t->getMethodMetadata(m); mm && mm->name != m) wrong++;
                const std::string c = nameFor("c", i);
                if (MethodMetadata* mm = t->getClassMethodMetadata(c); mm && mm->name != c) wrong++;
            }
            if (MethodTable* table = t->methods()) {
                table->forEach([&](const auto& item) {
                    if (item.name != item.value->name) wrong++;
                });
            }
        });
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_NE(t->methods(), nullptr);
    EXPECT_EQ(t->methods()->len(), kMembers);
}

TEST_F(TypesTest, CatalogThreadedLookUpsRaceFilingAndRollBack) {
    TypeRegistrar& tr = *registrarOf(task->dc);
    const int32_t base = tr.len();
    std::atomic<int> wrong {0};
    raceReaders(
        [&] {
            for (int round = 0; round < 60; round++) {
                for (int i = tr.len() - base; i < 90; i++)
                    tr.registerCurrentType(plainType(nameFor("T", i)));
                tr.rollbackTo(base + round % 70);
            }
        },
        [&] {
            for (int i = 0; i < 90; i += 5) {
                const std::string n = nameFor("T", i);
                if (Type* t = tr.getLocal(n); t && t->name() != n) wrong++;
                if (Type* t = tr.getByTypeIdx(base + i); t && t->name() != n) wrong++;
            }
        });
    EXPECT_EQ(wrong.load(), 0);
}

// A property named with a type that is resolved only after the type was filed: writes of the
// property on other threads go on before, during and after the resolution.
TEST_F(TypesTest, APropertyTypeThreadedIsResolvedWhileOtherThreadsWriteTheProperty) {
    TypeRegistrar& tr = *registrarOf(task->dc);
    Ref<Type> t = plainType("LateField");
    t->setRegistrar(&tr);
    // The setter is a plain function, so the count it keeps is the test's own static.
    static std::atomic<int> sets;
    sets = 0;
    const MemberRow rows[] = {propertyRow(
        "n", "Int", [](const Value&, int32_t) { return Value(); },
        [](const Value&, const Value&, int32_t) { sets++; })};
    registerMembers(*t, rows);
    tr.registerCurrentType(t);
    const PropertyMetadata* pm = t->getPropertyMetadata("n");
    ASSERT_NE(pm, nullptr);
    raceReaders(
        [&] {
            while (sets.load() == 0)
                std::this_thread::yield();
            tr.resolveRegistrations();
            const int before = sets.load();
            while (sets.load() == before)
                std::this_thread::yield();
        },
        [&] { propertySetValue(pm, Value::ofInt(0), Value::ofInt(1)); });
    EXPECT_EQ(pm->type.load(), tr.get("Int"));
}

// A word's name and flags set through its properties while other threads read them, as the
// fault report's frame labels and the compiler do: each read is one of the values written.
TEST_F(TypesTest, AWordsNameAndFlagsThreadedChangeWhileOtherThreadsReadThem) {
    Ref<Word> w = newWord("start", WordFlag::Colon);
    task->dc->dict->add(w);
    Type* wordType = builtinType(BuiltinType::Word);
    const PropertyMetadata* name = wordType->getPropertyMetadata("name");
    const PropertyMetadata* flags = wordType->getPropertyMetadata("flags");
    ASSERT_TRUE(name && flags);
    const Value word = Value::ofObject(w.get());
    const std::string names[] = {"short", "a name long enough to live in its own heap block"};
    std::atomic<int> wrong {0};
    raceReaders(
        [&] {
            for (int i = 0; i < 2000; i++) {
                propertySetValue(name, word, Value::ofStr(names[i % 2]));
                propertySetValue(flags, word,
                    Value::ofUint(
                        bitsOf(WordFlag::Colon | (i % 2 ? WordFlag::Immediate : WordFlag::None))));
            }
        },
        [&] {
            const std::string read(propertyGetValue(name, word).asStr());
            const std::string direct = w->name();
            for (const std::string& n : {read, direct}) {
                if (n != "start" && n != names[0] && n != names[1]) wrong++;
            }
            if (!w->isColon()) wrong++;
        });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(w->name(), names[1]);
    EXPECT_TRUE(w->isImmediate());
}

struct HostThing final : Object {
    std::string hostTypeName() const override { return "HostThing"; }
};
template <int N> struct Marker final : Object {
    std::string hostTypeName() const override { return "Marker"; }
};

template <int... N> void registerMarkers(std::integer_sequence<int, N...>, Type* t) {
    static const HostKind kinds[] = {referenceKind<Marker<N>>("Marker")...};
    for (const HostKind& k : kinds)
        registerHostType(k, t);
}

TEST_F(TypesTest, HostTypeMapThreadedReadsRaceRegistration) {
    // The host-type map is the process's, so the types it is given live as long.
    Ref<Type> thingType = plainType("HostThing");
    Ref<Type> markerType = plainType("Marker");
    thingType->makeImmortal();
    markerType->makeImmortal();
    static const HostKind thing = referenceKind<HostThing>("HostThing");
    registerHostType(thing, thingType.get());
    const Value v = Value::ofObject(new HostThing());
    std::atomic<int> wrong {0};
    raceReaders([&] { registerMarkers(std::make_integer_sequence<int, 40>(), markerType.get()); },
        [&] {
            if (newTypeObjPair(v).typ != thingType.get()) wrong++;
        });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(newTypeObjPair(Value::ofObject(new Marker<7>())).typ, markerType.get());
}

} // namespace
} // namespace orvek::testing
