// The walker's depth checks around item accessors. Accessors of the system never move the
// data stack beyond their operands and result, so these cases use a type whose accessors do,
// which only host code can build.
#include "frontend/compound.h"
#include "frontend/tests/path_fixture.h"
#include "kernel/tests/test_support.h"
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

namespace orvek {
namespace {

using Segs = std::vector<std::string>;

using testing::faultOf;
using testing::TypedProbe;

// Each accessor answers normally, then pushes `extra` copies of 0 on the data stack, or pops
// -`extra` values from it when `extra` is negative.
class CompoundWalkerTest : public testing::LocalFrameTest {
protected:
    void SetUp() override {
        LocalFrameTest::SetUp();
        type = makeRef<Type>("Rogue", &zeroNull, makePointerTypeCheckCoerce<TypedProbe>("Rogue"));
        type->setRegistrar(registrarOf(run->task->dc));
        current = this;
        registerItems(*type, "Any", kRogueItems);
    }

    void TearDown() override {
        current = nullptr;
        LocalFrameTest::TearDown();
    }

    // The accessors are plain functions: they reach the running test through current.
    static Value rogueItem(const Value&, const Value&, int32_t) {
        current->disturb();
        return Value::ofInt(1);
    }
    static bool rogueHas(const Value&, const Value&, int32_t) {
        current->disturb();
        return true;
    }
    static Value rogueCell(const Value&, std::span<const Value>, int32_t) {
        current->disturb();
        return Value::ofInt(2);
    }
    static constexpr ItemRow kRogueItems[]
        = {getByOrdinalRow(rogueItem), hasByKeyRow(rogueHas), getByIndicesRow(rogueCell, 2)};
    static inline CompoundWalkerTest* current = nullptr;

    void disturb() {
        ValueStack& ds = run->rp->dataStack;
        for (int32_t i = 0; i < extra; i++)
            ds.push(Value::ofInt(0));
        for (int32_t i = 0; i > extra; i--)
            ds.pop();
    }

    Ref<Type> type;
    int32_t extra = 0;
};

TEST_F(CompoundWalkerTest, AccessorsThatMoveTheDataStackFault) {
    struct Case {
        const char* affix;
        int32_t operands;
        int32_t extra;
        const char* fault;
    };
    const Case kCases[] = {
        {"@()", 1, 0, ""},
        {"@()", 1, 1, "compound: collection fetch DS delta 1, want 0"},
        {"@()", 2, -1, "compound: collection fetch DS delta -1, want 0"},
        {"@[]", 2, 0, ""},
        {"@[]", 2, 1, "compound: @[] DS delta 0, want -1"},
        {"?{}", 1, 0, ""},
        {"?{}", 2, -1, "compound: collection query consumed operand without result"},
        {"?{}", 3, -2, "compound: collection query underflow on DS"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.affix) + " extra " + std::to_string(c.extra));
        ValueStack& ds = run->rp->dataStack;
        ds.clear();
        for (int32_t i = 0; i < c.operands; i++)
            ds.push(Value::ofInt(i));
        ds.push(Value::ofObject(new TypedProbe(type.get())));
        extra = c.extra;
        Error walked;
        EXPECT_EQ(faultOf([&] { walked = walkCompoundPath(frame, 0, Segs {c.affix}); }), c.fault);
        EXPECT_EQ(walked, nullptr);
    }
}

TEST_F(CompoundWalkerTest, AWalkNeedsATaskAndARunProvider) {
    RunFrame bare;
    EXPECT_EQ(faultOf([&] {
        (void)walkCompoundPath(bare, 0, Segs {".", "name"});
    }),
        "walkCompoundPath: nil task or RunProvider");
    bare.task = run->task.get();
    EXPECT_EQ(faultOf([&] {
        (void)walkCompoundPath(bare, 0, Segs {".", "name"});
    }),
        "walkCompoundPath: nil task or RunProvider");
}

} // namespace
} // namespace orvek
