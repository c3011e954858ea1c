// The language type Regex: its properties, the class methods that take a pattern as text,
// and the methods on a compiled pattern. Operands are popped from the top down.
#include "collections/list_makers.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "text/regex.h"
#include "text/string_builder.h"
#include "text/string_ops.h"
#include "types/builtin_creators.h"
#include "types/dynamic_object.h"
#include "types/json_wire.h"
#include "types/member_table.h"

namespace orvek {

namespace {

const Regex& regexOf(const Value& v) {
    const auto* re = v.as<Regex>();
    if (!re) raiseTypeMismatch("Regex", v);
    return *re;
}

Value popRegexText(ValueStack& s) {
    Value v = s.pop();
    if (!v.isStr()) raiseTypeMismatch("String", v);
    return v;
}

int32_t popCount(ValueStack& s) {
    const Value v = s.pop();
    if (!v.isInt()) raiseTypeMismatch("Int", v);
    return v.asInt();
}

void pushFound(ValueStack& s, bool found) {
    s.push(Value::ofBool(found));
}

// pushModalString: the text and true, or false alone.
void pushModalString(ValueStack& s, const std::optional<std::string_view>& text) {
    if (text) s.push(Value::ofStr(*text));
    pushFound(s, text.has_value());
}

// pushModalStringList: a new StringList of the match texts and true, or false alone.
void pushModalStringList(
    ValueStack& s, std::string_view text, const std::vector<MatchSpan>& spans) {
    if (spans.empty()) return pushFound(s, false);
    std::vector<std::string_view> texts;
    texts.reserve(spans.size());
    for (const MatchSpan& m : spans)
        texts.push_back(text.substr(m.begin, m.end - m.begin));
    s.push(newStringListOf(texts));
    pushFound(s, true);
}

std::optional<std::string_view> firstMatchText(const Regex& re, std::string_view text) {
    const std::optional<MatchSpan> m = findFirstMatch(re, text);
    if (!m) return std::nullopt;
    return text.substr(m->begin, m->end - m->begin);
}

Value regexPattern(const Value& recv, int32_t) {
    return Value::ofStr(regexOf(recv).pattern());
}

Value regexNumGroups(const Value& recv, int32_t) {
    return Value::ofInt(regexOf(recv).numGroups());
}

Value regexGroupNames(const Value& recv, int32_t) {
    const Regex& re = regexOf(recv);
    std::vector<Value> keys;
    for (int32_t g = 0; g <= re.numGroups(); g++)
        keys.push_back(Value::ofStr(re.groupKey(g)));
    return Value::of(initNewStringList(std::move(keys)));
}

void regexNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const Value pattern = popRegexText(ds);
    ds.push(Value::of(compileRegex(pattern.asStr())));
}

void regexIsPatternValid(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const Value pattern = popRegexText(ds);
    pushFound(ds, static_cast<bool>(tryCompileRegex(pattern.asStr(), nullptr)));
}

// The class methods `match` (sub-code 0) and `find` (1): ( text pattern -- ... ).
void regexClassMatch(RunFrame& f, const TypeObjPair&, int32_t find) {
    ValueStack& ds = f.rp->dataStack;
    const Value pattern = popRegexText(ds);
    const Value text = popRegexText(ds);
    const Ref<Regex> re = compileRegex(pattern.asStr());
    if (find) {
        pushModalString(ds, firstMatchText(*re, text.asStr()));
    } else {
        pushFound(ds, findFirstMatch(*re, text.asStr()).has_value());
    }
}

void regexQuoteMeta(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const Value text = popRegexText(ds);
    ds.push(Value::ofStr(quoteMetaText(text.asStr())));
}

void regexMatch(RunFrame& f, const TypeObjPair& p, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const Value text = popRegexText(ds);
    pushFound(ds, findFirstMatch(regexOf(p.obj), text.asStr()).has_value());
}

void regexFind(RunFrame& f, const TypeObjPair& p, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const Value text = popRegexText(ds);
    pushModalString(ds, firstMatchText(regexOf(p.obj), text.asStr()));
}

// `findAll` (sub-code 0) takes every match, `findAllN` (1) pops its limit first.
void regexFindAll(RunFrame& f, const TypeObjPair& p, int32_t limited) {
    ValueStack& ds = f.rp->dataStack;
    const int32_t n = limited ? popCount(ds) : -1;
    const Value text = popRegexText(ds);
    pushModalStringList(ds, text.asStr(), findAllMatches(regexOf(p.obj), text.asStr(), n));
}

// `split` (sub-code 0) and `splitN` (1), which pops its limit first; the list is always pushed.
void regexSplit(RunFrame& f, const TypeObjPair& p, int32_t limited) {
    ValueStack& ds = f.rp->dataStack;
    const int32_t n = limited ? popCount(ds) : -1;
    const Value text = popRegexText(ds);
    ds.push(newStringListOf(splitByRegex(regexOf(p.obj), text.asStr(), n)));
}

void regexFindIndex(RunFrame& f, const TypeObjPair& p, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const Value text = popRegexText(ds);
    const std::optional<MatchSpan> m = findFirstMatch(regexOf(p.obj), text.asStr());
    if (m) {
        ds.push(Value::ofInt(static_cast<int32_t>(m->begin)));
        ds.push(Value::ofInt(static_cast<int32_t>(m->end)));
    }
    pushFound(ds, m.has_value());
}

// regexMatchObject: one field per group position in order, keyed by the group key; a group
// that took no part holds the empty text, and a repeated key keeps its first place.
void regexMatchObject(RunFrame& f, const TypeObjPair& p, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const Value text = popRegexText(ds);
    const Regex& re = regexOf(p.obj);
    std::vector<std::optional<std::string_view>> groups;
    if (!matchGroups(re, text.asStr(), groups)) return pushFound(ds, false);
    auto record = makeRef<DynamicObject>();
    for (size_t g = 0; g < groups.size(); g++) {
        const std::string key = re.groupKey(static_cast<int32_t>(g));
        record->set(key, Value::ofStr(groups[g].value_or(std::string_view())));
    }
    ds.push(Value::of(record));
    pushFound(ds, true);
}

// `replaceAll` (sub-code 0) expands the template; `replaceAllLiteral` (1) does not.
void regexReplaceAll(RunFrame& f, const TypeObjPair& p, int32_t literal) {
    ValueStack& ds = f.rp->dataStack;
    const Value replacement = popRegexText(ds);
    const Value text = popRegexText(ds);
    ds.push(Value::ofStr(
        replaceAllMatches(regexOf(p.obj), text.asStr(), replacement.asStr(), literal != 0)));
}

// nativeRenderJsonRegex: the pattern, quoted as a String is, goes into the builder on top of
// the Z stack, which keeps its top.
void regexRenderJson(RunFrame& f, const TypeObjPair& p, int32_t) {
    const Regex& re = regexOf(p.obj);
    StringBuilder& sb = jsonRenderBuilder(f.rp->zStack);
    std::string literal;
    appendJsonWireString(literal, re.pattern());
    sb.writeString(literal);
}

constexpr MemberRow kRegexMembers[] = {
    propertyRow("pattern", "String", regexPattern),
    propertyRow("numGroups", "Int", regexNumGroups),
    propertyRow("groupNames", "StringList", regexGroupNames),
    classMethodRow("new", regexNew),
    classMethodRow("isPatternValid?", regexIsPatternValid),
    classMethodRow("match", regexClassMatch, 0),
    classMethodRow("find", regexClassMatch, 1),
    classMethodRow("quoteMeta", regexQuoteMeta),
    methodRow("match", regexMatch),
    methodRow("find", regexFind),
    methodRow("findAll", regexFindAll, 0),
    methodRow("findAllN", regexFindAll, 1),
    methodRow("findIndex", regexFindIndex),
    methodRow("split", regexSplit, 0),
    methodRow("splitN", regexSplit, 1),
    methodRow("matchObject", regexMatchObject),
    methodRow("replaceAll", regexReplaceAll, 0),
    methodRow("replaceAllLiteral", regexReplaceAll, 1),
    methodRow("_renderJson", regexRenderJson),
};

} // namespace

Type* Regex::orvekType() const {
    return builtinType(BuiltinType::Regex);
}

Ref<Type> createRegexType(std::string_view name) {
    return withMembers(pointerRecordType<Regex>(name), kRegexMembers);
}

} // namespace orvek
