// The seam of the outer libraries: a library linked into a program fills its catalog rows and
// sub-operations, the rows of libraries not linked keep their placeholders, and records that
// claim what is not theirs, or what another record claims, are refused at start-up.
#include "frontend/interpret.h"
#include "kernel/linked_library.h"
#include "kernel/tests/test_support.h"
#include "types/type.h"

#include <gtest/gtest.h>

#include <csignal>

namespace orvek {
namespace {

using testing::LocalRun;

std::string outputOf(std::string_view source) {
    testing::requireRuntime();
    LocalRun r;
    InterpretResult res = interpretSource(r.task.get(), r.rp.get(), std::string(source));
    return res.error ? "error: " + res.error->text() : res.output;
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
void noSubOp(ValueStack&) { }
void noSignal(int) { }
Ref<Type> noType(std::string_view) {
    return nullptr;
}

TEST(LinkedLibrary, ConflictingRecordsAreRefused) {
    constexpr TypeCreatorRow kPoint[] = {{BuiltinType::Point, noType}};
    constexpr TypeCreatorRow kInt[] = {{BuiltinType::Int, noType}};
    constexpr OpHandlerRow kMat[] = {{Op::MatIndex, noOp}};
    constexpr OpHandlerRow kNop[] = {{Op::Nop, noOp}};
    constexpr SubOpHandlerRow kSet0[] = {{Op::SetOp, 0, noSubOp}};
    constexpr SubOpHandlerRow kSet16[] = {{Op::SetOp, 16, noSubOp}};
    constexpr LibrarySignal kUsr2[] = {{SIGUSR2, noSignal}};
    constexpr LibrarySignal kInt2[] = {{SIGINT, noSignal}};
    const LinkedLibrary a {"a", Library::Graphics, kPoint, kMat, kSet0};
    const LinkedLibrary b {"b", Library::Graphics, kPoint, {}, {}};
    const LinkedLibrary c {"c", Library::Tui, {}, kMat, {}};
    const LinkedLibrary d {"d", Library::Tui, {}, {}, kSet0};
    const LinkedLibrary e {"e", Library::Pi, kInt, {}, {}};
    const LinkedLibrary f {"f", Library::Pi, {}, {}, kSet16};
    const LinkedLibrary g {"g", Library::Pi, {}, kNop, {}};
    const LinkedLibrary h {.name = "h", .owner = Library::Tui, .signals = kUsr2};
    const LinkedLibrary i {.name = "i", .owner = Library::Pi, .signals = kUsr2};
    const LinkedLibrary j {.name = "j", .owner = Library::Pi, .signals = kInt2};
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
        {{&h, &i}, "linked libraries h and i both take signal " + std::to_string(SIGUSR2)},
        {{&j}, "linked library j: signal " + std::to_string(SIGINT) + " cannot be taken"},
    };
    for (const Case& tc : kCases) {
        Error err = checkLinkedLibraries(tc.libs);
        EXPECT_EQ(err ? err->text() : "", tc.want);
    }
}

} // namespace
} // namespace orvek
