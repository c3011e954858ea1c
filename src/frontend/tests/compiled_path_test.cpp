// Compiled member paths remember the member each one-member path found per receiver type. These
// cases change the types between walks of the same compiled path and check that each walk finds
// what a fresh look-up would, and faults with the same text.
#include "frontend/colon.h"
#include "frontend/compound.h"
#include "frontend/interpret.h"
#include "frontend/tests/path_fixture.h"
#include "kernel/axiom_table.h"
#include "kernel/disassembler.h"
#include "kernel/tests/test_support.h"
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/type_registrar.h"
#include "types/value_ref.h"

#include <map>

namespace orvek {
namespace {

using testing::faultOf;
using testing::TypedProbe;

// A walk of a path on a receiver of a type, or a change to a type.
struct Step {
    enum Kind { Walk, AddMethod, AddProperty, Reparent } kind;
    // The type walked on or changed.
    char type;
    // The path walked, the member added, or the new parent's name.
    const char* text;
    // What the walk leaves, or what the added member answers.
    int32_t value = 0;
    const char* fault = "";
};

struct CompiledCase {
    const char* name;
    std::vector<Step> steps;
};

class CompiledPathTest : public testing::LocalFrameTest {
protected:
    // P is the parent of A and B and has the method `who` (0) and the property `size` (7);
    // Q is a second parent with its own `who` (9).
    void makeTypes() {
        types.clear();
        for (char name : {'P', 'Q', 'A', 'B'}) {
            auto t = makeRef<Type>(
                std::string(1, name), &zeroNull, makePointerTypeCheckCoerce<TypedProbe>("Probe"));
            t->setRegistrar(registrarOf(run->task->dc));
            types[name] = t;
        }
        setParent(types['A'].get(), types['P'].get());
        setParent(types['B'].get(), types['P'].get());
        addMethod('P', "who", 0);
        addProperty('P', "size", 7);
        level = 0;
        const MemberRow levelRow[] = {propertyRow(
            "level", "Int", [](const Value&, int32_t) { return Value::ofInt(level); },
            [](const Value&, const Value& v, int32_t) { level = v.asInt(); })};
        registerMembers(*types['P'], levelRow);
        addMethod('Q', "who", 9);
    }

    // The members answer their sub-code.
    void addMethod(char type, const char* name, int32_t answer) {
        const MemberRow row[] = {methodRow(
            name,
            [](RunFrame& f, const TypeObjPair&, int32_t sub) {
                f.rp->dataStack.push(Value::ofInt(sub));
            },
            answer)};
        registerMembers(*types[type], row);
    }

    void addProperty(char type, const char* name, int32_t answer) {
        const MemberRow row[] = {propertyRow(
            name, "Int", [](const Value&, int32_t sub) { return Value::ofInt(sub); }, nullptr,
            answer)};
        registerMembers(*types[type], row);
    }

    // The record that a word made of the path pushes, compiled once per path text.
    Value compiled(const std::string& path) {
        if (auto it = words.find(path); it != words.end()) return it->second;
        const std::string name = "pathWord" + std::to_string(words.size());
        const InterpretResult r
            = interpretSource(run->task.get(), run->rp.get(), ": " + name + " " + path + " ;");
        EXPECT_EQ(r.error, nullptr) << (r.error ? r.error->text() : "");
        const Word* w = run->task->dc->findWordByName(name);
        EXPECT_NE(w, nullptr);
        const CodeTable& ct = *run->task->dc->ct;
        EXPECT_EQ(ct.read(w->colonCode), op(Op::DoLit));
        EXPECT_EQ(ct.read(w->colonCode + 2), op(Op::HandleCompound));
        return words[path] = run->task->dc->dt->load(ct.read(w->colonCode + 1));
    }

    // Runs the path as its word's two cells do, with a receiver of the type on the X stack.
    void walk(const Step& s) {
        ValueStack& ds = run->rp->dataStack;
        ValueStack& xs = *run->rp->stackBySelector(2);
        ds.clear();
        xs.clear();
        xs.push(Value::ofObject(new TypedProbe(types[s.type].get())));
        // A write takes the step's value and leaves nothing; every other walk leaves it.
        const bool write = std::string_view(s.text).ends_with('!');
        if (write) ds.push(Value::ofInt(s.value));
        ds.push(compiled(s.text));
        EXPECT_EQ(faultOf([&] { handleCompound(frame); }), s.fault);
        if (*s.fault == '\0') {
            ASSERT_EQ(ds.len(), write ? 0 : 1);
            if (!write) {
                EXPECT_EQ(ds.peek().asInt(), s.value);
            }
        }
        EXPECT_EQ(xs.len(), 1) << "the receiver stays where it is";
    }

    std::map<char, Ref<Type>> types;
    // What P's property `level` holds; its handlers are plain functions, so the test's own.
    static inline int32_t level = 0;
    std::map<std::string, Value> words;
};

TEST_F(CompiledPathTest, EachWalkFindsWhatAFreshLookUpWould) {
    const CompiledCase kCases[] = {
        {"a method added below the one remembered is the one called",
            {{Step::Walk, 'A', "x:.who^", 0}, {Step::AddMethod, 'A', "who", 1},
                {Step::Walk, 'A', "x:.who^", 1}, {Step::Walk, 'B', "x:.who^", 0}}},
        {"a member added after a failed look-up is found",
            {{Step::Walk, 'A', "x:.colour", 0, "A: no accessor \"colour\""},
                {Step::AddProperty, 'P', "colour", 5}, {Step::Walk, 'A', "x:.colour", 5},
                {Step::Walk, 'B', "x:.colour", 5}}},
        {"one path meets receivers of two types in turn",
            {{Step::AddMethod, 'B', "who", 2}, {Step::Walk, 'A', "x:.who^", 0},
                {Step::Walk, 'B', "x:.who^", 2}, {Step::Walk, 'A', "x:.who^", 0},
                {Step::Walk, 'B', "x:.who^", 2}}},
        {"a new parent changes what is found",
            {{Step::Walk, 'A', "x:.who^", 0}, {Step::Walk, 'A', "x:.size", 7},
                {Step::Reparent, 'A', "Q"}, {Step::Walk, 'A', "x:.who^", 9},
                {Step::Walk, 'A', "x:.size", 0, "A: no accessor \"size\""},
                {Step::Walk, 'B', "x:.who^", 0}}},
        {"a failing path keeps its message on every walk",
            {{Step::Walk, 'A', "x:.nope^", 0, "A: no accessor \"nope\""},
                {Step::Walk, 'A', "x:.nope^", 0, "A: no accessor \"nope\""},
                {Step::Walk, 'B', "x:.nope^", 0, "B: no accessor \"nope\""}}},
        {"a remembered method read without ^ still faults",
            {{Step::Walk, 'A', "x:.who", 0, "A: bare .who requires \"^\" to invoke"},
                {Step::Walk, 'A', "x:.who", 0, "A: bare .who requires \"^\" to invoke"}}},
        {"a remembered property called with ^ still faults",
            {{Step::Walk, 'A', "x:.size^", 0, "^: focus is int, want MethodRef"},
                {Step::Walk, 'A', "x:.size^", 0, "^: focus is int, want MethodRef"}}},
        {"a remembered property is written and read by each form",
            {{Step::Walk, 'A', "x:.level!", 4}, {Step::Walk, 'A', "x:.level!", 5},
                {Step::Walk, 'B', "x:.level", 5}, {Step::Walk, 'A', "x:.level@", 5},
                {Step::Walk, 'A', "x:.level@", 5}, {Step::Walk, 'B', "x:.level!", 6},
                {Step::Walk, 'A', "x:.level", 6}}},
        {"a remembered method written or fetched still faults",
            {{Step::Walk, 'A', "x:.who!", 1, "A: bare .who requires \"^\" to invoke"},
                {Step::Walk, 'A', "x:.who!", 1, "A: bare .who requires \"^\" to invoke"},
                {Step::Walk, 'A', "x:.who@", 0, "A: bare .who requires \"^\" to invoke"},
                {Step::Walk, 'A', "x:.who@", 0, "A: bare .who requires \"^\" to invoke"}}},
    };
    for (const CompiledCase& c : kCases) {
        SCOPED_TRACE(c.name);
        makeTypes();
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::string(1, s.type) + " " + s.text);
            switch (s.kind) {
            case Step::Walk:
                walk(s);
                break;
            case Step::AddMethod:
                addMethod(s.type, s.text, s.value);
                break;
            case Step::AddProperty:
                addProperty(s.type, s.text, s.value);
                break;
            case Step::Reparent:
                setParent(types[s.type].get(), types[s.text[0]].get());
                break;
            }
        }
    }
}

// The record is what the listing and the shape check see: the path's frozen text, and the
// same fault as the text form for a path that cannot be walked.
TEST_F(CompiledPathTest, TheRecordKeepsTheTextOfThePath) {
    struct TextCase {
        const char* text;
        int32_t selector;
        std::vector<std::string> segments;
        const char* shapeFault;
    };
    const TextCase kCases[] = {
        {"x: . who ^", 2, {".", "who", "^"}, ""},
        {". who", 0, {".", "who"}, ""},
        {"l . a . b", 0, {"l", ".", "a", ".", "b"}, ""},
        {"y: who", 3, {"who"}, "compound: not a member-access path"},
        {". a ! . b", 0, {".", "a", "!", ".", "b"},
            "compound: store path requires t:/x:/y:/z:/o: prefix"},
    };
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.text);
        const Ref<CompiledPath> path = makeRef<CompiledPath>(c.text);
        EXPECT_EQ(path->text(), c.text);
        EXPECT_EQ(path->listedText(), c.text);
        EXPECT_EQ(path->selector(), c.selector);
        EXPECT_EQ(
            std::vector<std::string>(path->segments().begin(), path->segments().end()), c.segments);
        EXPECT_EQ(path->shapeError() ? path->shapeError()->text() : "", c.shapeFault);
        const Value asText = Value::ofStr(c.text);
        ValueStack& ds = run->rp->dataStack;
        ds.clear();
        ds.push(asText);
        const std::string textFault = faultOf([&] { handleCompound(frame); });
        if (*c.shapeFault != '\0') {
            EXPECT_EQ(textFault, c.shapeFault);
        }
    }
}

// A program that reads the cell of a compiled path by its index gets the path's text, as it did
// when the cell held the text: the record dies with its table, and what a program reads may
// outlive it.
TEST_F(CompiledPathTest, ACellReadByIndexGivesThePathsText) {
    DictionaryContext* dc = run->task->dc;
    const int32_t slot = dc->dt->appendKept(std::make_unique<CompiledPath>("x: . who ^"));
    ValueStack& ds = run->rp->dataStack;
    ds.clear();
    ds.push(Value::ofInt(slot));
    runDTConst(dc, run->rp.get());
    ASSERT_EQ(ds.len(), 1);
    EXPECT_TRUE(ds.peek().isStr());
    EXPECT_EQ(format("%v", ds.peek()), "x: . who ^");
    const Value viaRef = makeRef<DTSlotRef>(dc->dt, slot)->fetch();
    EXPECT_TRUE(viaRef.isStr());
    EXPECT_EQ(format("%v", viaRef), "x: . who ^");
}

} // namespace
} // namespace orvek
