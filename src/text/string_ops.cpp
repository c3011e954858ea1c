// The str:: words of the (strOp) family: one handler per sub-code, each popping its operands
// from the data stack (the top one first) and pushing one result once all are taken.
#include "text/string_ops.h"

#include "collections/list_makers.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "text/string_words.h"

#include <algorithm>
#include <array>

namespace orvek {

namespace {

// Pops a String operand; the short name is the word's name in the fault.
Value popStrOperand(ValueStack& s, const char* shortName) {
    Value v = s.pop();
    if (!v.isStr()) raisef("str::%s: want String, got %T", shortName, v);
    return v;
}

void runStrLen(ValueStack& s) {
    const Value v = popStrOperand(s, "len");
    s.push(Value::ofInt(static_cast<int32_t>(v.asStr().size())));
}

// Trimming gives back the operand itself when nothing was cut, so no copy is made.
void pushTrimmed(ValueStack& s, const Value& v, std::string_view t) {
    s.push(t.size() == v.asStr().size() ? v : Value::ofStr(t));
}

void runStrTrimStart(ValueStack& s) {
    const Value v = popStrOperand(s, "trimStart");
    pushTrimmed(s, v, trimStartText(v.asStr()));
}

void runStrTrimEnd(ValueStack& s) {
    const Value v = popStrOperand(s, "trimEnd");
    pushTrimmed(s, v, trimEndText(v.asStr()));
}

void runStrTrim(ValueStack& s) {
    const Value v = popStrOperand(s, "trim");
    pushTrimmed(s, v, trimEndText(trimStartText(v.asStr())));
}

void runStrCat(ValueStack& s) {
    const Value b = popStrOperand(s, "cat");
    const Value a = popStrOperand(s, "cat");
    std::string ab;
    ab.reserve(a.asStr().size() + b.asStr().size());
    ab.append(a.asStr()).append(b.asStr());
    s.push(Value::ofStr(ab));
}

void runStrIsEmpty(ValueStack& s) {
    s.push(Value::ofBool(popStrOperand(s, "isEmpty").asStr().empty()));
}

void runStrStartsWith(ValueStack& s) {
    const Value prefix = popStrOperand(s, "startsWith");
    const Value v = popStrOperand(s, "startsWith");
    s.push(Value::ofBool(v.asStr().starts_with(prefix.asStr())));
}

void runStrEndsWith(ValueStack& s) {
    const Value suffix = popStrOperand(s, "endsWith");
    const Value v = popStrOperand(s, "endsWith");
    s.push(Value::ofBool(v.asStr().ends_with(suffix.asStr())));
}

void runStrIndexOf(ValueStack& s) {
    const Value sub = popStrOperand(s, "indexOf");
    const Value v = popStrOperand(s, "indexOf");
    const size_t at = v.asStr().find(sub.asStr());
    s.push(Value::ofInt(at == std::string_view::npos ? -1 : static_cast<int32_t>(at)));
}

void runStrSplit(ValueStack& s) {
    const Value sep = popStrOperand(s, "split");
    const Value v = popStrOperand(s, "split");
    s.push(newStringListOf(splitText(v.asStr(), sep.asStr())));
}

void runStrSplitLines(ValueStack& s) {
    const Value v = popStrOperand(s, "splitLines");
    s.push(newStringListOf(splitLinesText(v.asStr())));
}

// joinElementString: an item of a List joins only when it is a String.
std::string_view joinElementString(const Value& item) {
    if (!item.isStr()) raisef("str::join: list item %T is not String", item);
    return item.asStr();
}

// joinListItems: the items from index 0 with the separator between neighbours. The sizes
// are added up first (which also tests every item), so the text is made in one allocation
// and filled by plain copies.
std::string joinListItems(const std::vector<Value>& items, std::string_view sep) {
    if (items.empty()) return {};
    size_t size = sep.size() * (items.size() - 1);
    for (const Value& item : items)
        size += joinElementString(item).size();
    std::string out(size, '\0');
    char* dst = out.data();
    for (size_t i = 0; i < items.size(); i++) {
        if (i) dst = std::copy(sep.begin(), sep.end(), dst);
        const std::string_view text = items[i].asStr();
        dst = std::copy(text.begin(), text.end(), dst);
    }
    return out;
}

void runStrJoin(ValueStack& s) {
    const Value sep = popStrOperand(s, "join");
    const Value list = s.pop();
    if (const auto* texts = list.as<StringList>()) {
        s.push(Value::ofStr(joinListItems(texts->items(), sep.asStr())));
    } else if (const auto* any = list.as<AnyList>()) {
        s.push(Value::ofStr(joinListItems(any->items(), sep.asStr())));
    } else {
        raisef("str::join: want List or StringList, got %T", list);
    }
}

void runStrLower(ValueStack& s) {
    s.push(Value::ofStr(mapSimpleCase(popStrOperand(s, "lower").asStr(), false)));
}

void runStrUpper(ValueStack& s) {
    s.push(Value::ofStr(mapSimpleCase(popStrOperand(s, "upper").asStr(), true)));
}

void runStrSub(ValueStack& s) {
    const Value repl = popStrOperand(s, "sub");
    const Value old = popStrOperand(s, "sub");
    const Value v = popStrOperand(s, "sub");
    s.push(Value::ofStr(replaceText(v.asStr(), old.asStr(), repl.asStr())));
}

using StrHandler = void (*)(ValueStack&);

// The handlers at their sub-codes.
constexpr StrHandler kStrHandlers[] = {
    runStrLen,
    runStrTrimStart,
    runStrTrimEnd,
    runStrTrim,
    runStrCat,
    runStrIsEmpty,
    runStrStartsWith,
    runStrEndsWith,
    runStrIndexOf,
    runStrSplit,
    runStrSplitLines,
    runStrJoin,
    runStrLower,
    runStrUpper,
    runStrSub,
};

} // namespace

Value newStringListOf(const std::vector<std::string_view>& pieces) {
    // Equal short pieces share one text: texts never change, so no program can tell, and a
    // text cut into many pieces (words, fields, lines) repeats most of them. Each slot keeps
    // the last short text made for its hash.
    constexpr size_t kSlots = 64;
    constexpr size_t kShortText = 16;
    std::array<Value, kSlots> recent;
    std::vector<Value> texts;
    texts.reserve(pieces.size());
    for (std::string_view p : pieces) {
        if (p.size() > kShortText) {
            texts.push_back(Value::ofStr(p));
            continue;
        }
        uint32_t h = 2166136261u;
        for (unsigned char c : p)
            h = (h ^ c) * 16777619u;
        Value& slot = recent[h % kSlots];
        if (!slot.isStr() || slot.asStr() != p) slot = Value::ofStr(p);
        texts.push_back(slot);
    }
    return Value::of(initNewStringList(std::move(texts)));
}

void registerStrOps() {
    for (size_t i = 0; i < std::size(kStrHandlers); i++)
        setSubOpHandler(op(Op::StrOp), static_cast<int32_t>(i), kStrHandlers[i]);
}

void stringAsBytes(RunFrame& f, const TypeObjPair& p, int32_t) {
    if (!p.obj.isStr()) raiseTypeMismatch("String", p.obj);
    f.rp->dataStack.push(Value::of(newByteListFromString(p.obj.asStr())));
}

} // namespace orvek
