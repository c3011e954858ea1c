// The string builder and its language type.
#include "text/string_builder.h"

#include "kernel/run_loop.h"
#include "text/stream_type_support.h"

namespace orvek {

// Appends text to a byte buffer and exposes that buffer to language code. An append first works
// out its size in bytes, passes it to makeRoom under the lock and only then touches the buffer, so
// a refused append adds nothing. Language calls arrive through kStringBuilderMembers:
// builderMember finds the receiver in the type-object pair, takes operands from the data stack and
// picks the method by op code. The level that nest and unnest change is read by later
// writeStringPretty calls.
void StringBuilder::writeRune(int32_t r) {
    std::string encoded;
    appendUtf8(encoded, r);
    underLockIfShared(mu_, [&] {
        makeRoom(encoded.size(), "StringBuilder.writeRune");
        b_.append(encoded);
    });
}

// A pretty builder writes its indent unit once per nesting level in front of the text.
void StringBuilder::writeStringPretty(std::string_view s) {
    underLockIfShared(mu_, [&] {
        // Read under the same lock as the appends, so a nest from another pip cannot change the
        // level between the size check and the loop. A plain builder gets zero levels and appends
        // the text alone.
        const int32_t levels = pretty_ ? nestingLevel_ : 0;
        // Indent and text are measured as one 64-bit sum, so they are accepted or refused
        // together: a two-byte unit at level 3 with five bytes of text asks for 11.
        makeRoom(uint64_t {indentString_.size()} * static_cast<uint64_t>(levels) + s.size(),
            "StringBuilder.writeStringPretty");
        for (int32_t i = 0; i < levels; i++)
            b_.append(indentString_);
        b_.append(s);
    });
}

void StringBuilder::writeSpacePretty() {
    // pretty_ is const, so it can be tested before the lock is taken.
    if (!pretty_) return;
    underLockIfShared(mu_, [this] {
        makeRoom(1, "StringBuilder.writeSpacePretty");
        b_.push_back(' ');
    });
}

void StringBuilder::writeWhitespacePretty() {
    underLockIfShared(mu_, [this] {
        makeRoom(1, "StringBuilder.writeWhitespacePretty");
        // Unlike writeSpacePretty, a plain builder still gets a separator here, a space instead of
        // the line feed.
        b_.push_back(pretty_ ? '\n' : ' ');
    });
}

Type* StringBuilder::orvekType() const {
    return builtinType(BuiltinType::StringBuilder);
}

Ref<StringBuilder> newStringBuilder() {
    return makeRef<StringBuilder>();
}

Ref<StringBuilder> newStringBuilderWithPretty(std::string indent) {
    return makeRef<StringBuilder>(std::move(indent));
}

// The reference does not keep the builder alive; the value left on the stack does, so finish with
// the reference before popping it.
StringBuilder& jsonRenderBuilder(ValueStack& zStack) {
    const Value& top = zStack.peek();
    auto* b = top.as<StringBuilder>();
    if (!b) raisef("_renderJson: top of zStack is %T, want StringBuilder", top);
    return *b;
}

namespace {

// Passed as the op of the member rows. kToString has no case of its own in builderMember but falls
// to the default, so a new op without a case would act as toString.
enum BuilderOp : int32_t {
    kWriteRune,
    kWriteLine,
    kWriteString,
    kWriteStringPretty,
    kWriteSpacePretty,
    kWriteWhitespacePretty,
    kNest,
    kUnnest,
    kToString
};

StringBuilder& builderOf(const Value& v) {
    return streamReceiver<StringBuilder>(v, "StringBuilder");
}

// A String operand, kept as the value so that its text is appended without a copy of its own.
Value popBuilderText(ValueStack& ds) {
    Value v = ds.pop();
    if (!v.isStr()) raiseTypeMismatch("string", v);
    return v;
}

// The operand is popped and tested before the builder changes, so a refused one leaves the
// builder as it was.
void builderMember(RunFrame& f, const TypeObjPair& p, int32_t op) {
    StringBuilder& b = builderOf(p.obj);
    ValueStack& ds = streamDataStack(f);
    switch (op) {
    case kWriteRune:
        b.writeRune(popInt(ds));
        break;
    case kWriteLine:
        // The popped value is a temporary that lives until the end of the statement, so its text
        // outlasts the append.
        b.writeLine(popBuilderText(ds).asStr());
        break;
    case kWriteString:
        b.writeString(popBuilderText(ds).asStr());
        break;
    case kWriteStringPretty:
        b.writeStringPretty(popBuilderText(ds).asStr());
        break;
    case kWriteSpacePretty:
        b.writeSpacePretty();
        break;
    case kWriteWhitespacePretty:
        b.writeWhitespacePretty();
        break;
    case kNest:
        b.nest();
        break;
    case kUnnest:
        b.unnest();
        break;
    default:
        ds.push(b.toValue());
        break;
    }
}

Value builderPretty(const Value& recv, int32_t) {
    return Value::ofBool(builderOf(recv).pretty());
}

Value builderIndentString(const Value& recv, int32_t) {
    return Value::ofStr(builderOf(recv).indentString());
}

void builderNew(RunFrame& f, const TypeObjPair&, int32_t) {
    streamDataStack(f).push(Value::of(newStringBuilder()));
}

void builderNewWithPretty(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = streamDataStack(f);
    // The indent is popped while the argument is being built, so the new builder takes its place
    // on the stack.
    ds.push(Value::of(newStringBuilderWithPretty(popString(ds))));
}

constexpr MemberRow kStringBuilderMembers[] = {
    methodRow("writeRune", builderMember, kWriteRune),
    methodRow("writeLine", builderMember, kWriteLine),
    methodRow("writeString", builderMember, kWriteString),
    methodRow("writeStringPretty", builderMember, kWriteStringPretty),
    methodRow("writeSpacePretty", builderMember, kWriteSpacePretty),
    methodRow("writeWhitespacePretty", builderMember, kWriteWhitespacePretty),
    methodRow("nest", builderMember, kNest),
    methodRow("unnest", builderMember, kUnnest),
    methodRow("toString", builderMember, kToString),
    propertyRow("pretty", "Bool", builderPretty),
    propertyRow("indentString", "String", builderIndentString),
    classMethodRow("new", builderNew),
    classMethodRow("newWithPretty", builderNewWithPretty),
};

} // namespace

Ref<Type> createStringBuilderType(std::string_view name) {
    return streamRecordType<StringBuilder>(name, "StreamReadWrite", kStringBuilderMembers);
}

} // namespace orvek
