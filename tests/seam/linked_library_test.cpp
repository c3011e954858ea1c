// The seam of the outer libraries: a library linked into a program fills its catalog rows and
// sub-operations, the rows of libraries not linked keep their placeholders, records that claim
// what is not theirs, or what another record claims, are refused at start-up; and the fixture's
// own rows, library file and launch hook.
#include "fixture/fixture.h"
#include "frontend/interpret.h"
#include "kernel/handler_tables.h"
#include "kernel/linked_library.h"
#include "kernel/tests/test_support.h"
#include "seam_support.h"
#include "session/api_session.h"
#include "session/launch_hooks.h"
#include "types/type.h"
#include "types/type_registrar.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using testing::LocalRun;

std::string outputOf(std::string_view source) {
    testing::requireRuntime();
    LocalRun r;
    try {
        InterpretResult res = interpretSource(r.task.get(), r.rp.get(), std::string(source));
        return res.error ? "error: " + res.error->text() : res.output;
    } catch (const Fault& f) {
        return "error: " + f.message();
    }
}

TEST(LinkedLibrary, FillsItsRowsAndOnlyThose) {
    EXPECT_EQ(outputOf(": p Point.origin^ ; p $"), "origin");
    EXPECT_EQ(outputOf(": neg 7 1 armSubCode (vecUnary) ; neg $"), "-7");
    // The graphics library proper is not linked: its other rows and sub-operations stand empty.
    EXPECT_NE(builtinType(BuiltinType::Painter), nullptr);
    EXPECT_EQ(builtinType(BuiltinType::Painter)->classMethods(), nullptr);
    EXPECT_EQ(outputOf(": inv 7 0 armSubCode (vecUnary) ; inv $"),
        "error: linear algebra (VecNf / mat::) is not available in orvek-rt-32");
}

void noOp(RunCtx&) { }
void noSubOp(RunCtx&) { }
Ref<Type> noType(std::string_view) {
    return nullptr;
}
Error noShell(const ApiSession&) {
    return nullptr;
}

TEST(LinkedLibrary, ConflictingRecordsAreRefused) {
    constexpr TypeCreatorRow kPoint[] = {{BuiltinType::Point, noType}};
    constexpr TypeCreatorRow kInt[] = {{BuiltinType::Int, noType}};
    constexpr OpHandlerRow kMat[] = {{Op::MatIndex, noOp}};
    constexpr OpHandlerRow kNop[] = {{Op::Nop, noOp}};
    constexpr SubOpHandlerRow kSet0[] = {{Op::SetOp, 0, noSubOp}};
    constexpr SubOpHandlerRow kSet16[] = {{Op::SetOp, 16, noSubOp}};
    const LinkedLibrary a {"a", Library::Graphics, kPoint, kMat, kSet0};
    const LinkedLibrary b {"b", Library::Graphics, kPoint, {}, {}};
    const LinkedLibrary c {"c", Library::Tui, {}, kMat, {}};
    const LinkedLibrary d {"d", Library::Tui, {}, {}, kSet0};
    const LinkedLibrary e {"e", Library::Pi, kInt, {}, {}};
    const LinkedLibrary f {"f", Library::Pi, {}, {}, kSet16};
    const LinkedLibrary g {"g", Library::Pi, {}, kNop, {}};
    const LinkedLibrary h {.name = "h", .owner = Library::Tui, .hostShell = noShell};
    const LinkedLibrary i {.name = "i", .owner = Library::Pi, .hostShell = noShell};
    struct Case {
        std::vector<const LinkedLibrary*> libs;
        std::string want;
    };
    const Case kCases[] = {
        {{&a}, ""},
        {{&a, &b}, "linked libraries a and b both create Point"},
        {{&a, &c}, "linked libraries a and c both handle MatIndex"},
        {{&a, &d}, "linked libraries a and d both handle sub-code 0 of SetOp"},
        {{&e}, "linked library e: type Int belongs to core"},
        {{&f}, "linked library f: sub-code 16 of SetOp out of range"},
        {{&g}, "linked library g: Nop belongs to core"},
        {{&h}, ""},
        {{&h, &i}, "linked libraries h and i both bring the host shell"},
    };
    for (const Case& tc : kCases) {
        Error err = checkLinkedLibraries(tc.libs);
        EXPECT_EQ(err ? err->text() : "", tc.want);
    }
}

// The core's layers fill their handlers by rows too, so a record taking one of them meets the
// core's own record in the check; and once start-up is done no handler can be set at all.
TEST(LinkedLibrary, TheCoresHandlersAreClaimedAndSealedAfterStartUp) {
    constexpr OpHandlerRow kAdd[] = {{Op::Add, noOp}};
    constexpr OpHandlerRow kCompileLit[] = {{Op::CompileLit, noOp}};
    constexpr OpHandlerRow kFetch[] = {{Op::Fetch, noOp}};
    constexpr SubOpHandlerRow kCast3[] = {{Op::Cast, 3, noSubOp}};
    constexpr SubOpHandlerRow kStr0[] = {{Op::StrOp, 0, noSubOp}};
    const LinkedLibrary add {"z", Library::Core, {}, kAdd, {}};
    const LinkedLibrary compileLit {"z", Library::Core, {}, kCompileLit, {}};
    const LinkedLibrary fetch {"z", Library::Core, {}, kFetch, {}};
    const LinkedLibrary cast3 {"z", Library::Core, {}, {}, kCast3};
    const LinkedLibrary str0 {"z", Library::Core, {}, {}, kStr0};
    struct Case {
        const LinkedLibrary* extra;
        std::string want;
    };
    const Case kCases[] = {
        {&add, "linked libraries kernel/operators and z both handle Add"},
        {&compileLit, "linked libraries frontend/compile and z both handle CompileLit"},
        {&fetch, "linked libraries types/members and z both handle Fetch"},
        {&cast3, "linked libraries types/casts and z both handle sub-code 3 of Cast"},
        {&str0, "linked libraries text/strings and z both handle sub-code 0 of StrOp"},
    };
    for (const Case& tc : kCases) {
        std::vector<const LinkedLibrary*> libs(linkedLibraries().begin(), linkedLibraries().end());
        libs.push_back(tc.extra);
        Error err = checkLinkedLibraries(libs);
        EXPECT_EQ(err ? err->text() : "", tc.want);
    }

    testing::requireRuntime();
    const auto faultOf = [](auto set) -> std::string {
        try {
            set();
        } catch (const Fault& f) {
            return f.message();
        }
        return "";
    };
    EXPECT_EQ(
        faultOf([] { setOpHandler(op(Op::Add), noOp); }), "handler of Add set after start-up");
    EXPECT_EQ(faultOf([] { setSubOpHandler(op(Op::Cast), 3, noSubOp); }),
        "handler of sub-code 3 of Cast set after start-up");
    EXPECT_EQ(outputOf("1 2 + $"), "3");
}

// The fixture's own rows, as a library's members are written: checked arguments with the
// system's messages, an opcode and a sub-operation, and the word its library file defines.
TEST(FixtureLibrary, MembersOpsAndTheLibraryFile) {
    struct Case {
        const char* source;
        std::string want;
    };
    const Case kCases[] = {
        {"3 -4 Point.new^ >xs x:.x $ \" \" $ x:.y $ xdrop", "3 -4"},
        {"\"3\" 4 Point.new^", "error: Point.new: want Int, got string"},
        {"3 4.5 Point.new^", "error: Point.new: want Int, got float32"},
        {"1 2 Point.new^ >xs 10 20 Point.new^ x:.add^ xdrop >xs x:.x $ x:.y $ xdrop", "1122"},
        {"1 2 Point.new^ >xs 5 x:.add^", "error: Point.add: want Point, got int"},
        {": sc 6 7 0 armSubCode (matScalar) ; sc $", "42"},
        {": sc 6 7 1 armSubCode (matScalar) ; sc", "error: OpMatScalar: invalid subcode 1"},
        {": sc 6 \"7\" 0 armSubCode (matScalar) ; sc", "error: (matScalar): want Int, got string"},
        {": neg \"7\" 1 armSubCode (vecUnary) ; neg", "error: (vecUnary): want Int, got string"},
        {"-3 4 Point.new^ pointSpan $", "7"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(outputOf(c.source), c.want) << c.source;
}

// The launch hook registers the library's type into the session it is given, each into its
// own registrar; a session the launch did not take, and the global context, have none.
TEST(FixtureLibrary, TheLaunchHookRegistersTheTypeInItsSession) {
    testing::requireRuntime();
    auto a = Session::create(SessionKind::Local);
    auto b = Session::create(SessionKind::Local);
    auto other = Session::create(SessionKind::Local);
    ASSERT_TRUE(a && b && other);
    ASSERT_EQ(launchLinkedLibraries(ApiSession(a.value())), nullptr);
    ASSERT_EQ(launchLinkedLibraries(ApiSession(b.value())), nullptr);
    Type* ta = registrarOf(a.value()->task()->dc)->get("FixtureLine");
    Type* tb = registrarOf(b.value()->task()->dc)->get("FixtureLine");
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    EXPECT_NE(ta, tb);
    EXPECT_EQ(a.value()->send("FixtureLine .name nip $", 0).output, "FixtureLine");
    EXPECT_EQ(registrarOf(other.value()->task()->dc)->get("FixtureLine"), nullptr);
    EXPECT_NE(outputOf("FixtureLine").find("unknown word \"FixtureLine\""), std::string::npos);
    // Without a session the hook's error goes back to the launcher.
    Error none = launchLinkedLibraries(ApiSession());
    EXPECT_EQ(none ? none->text() : "", "RegisterTypes: nil Session");
    for (auto* s : {&a, &b, &other})
        (void)s->value()->close();
}

} // namespace
} // namespace orvek
