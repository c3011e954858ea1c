// The str:: words of the (strOp) family: one handler per sub-code, each popping its operands
// from the data stack (the top one first) and pushing one result once all are taken. A word
// that makes a text or a list of texts makes it through kernel/store_room.h.
#include "text/string_ops.h"

#include "collections/list_makers.h"
#include "kernel/linked_library.h"
#include "kernel/run_provider.h"
#include "kernel/store_room.h"
#include "text/string_words.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// The first and the last W-wide word of a piece at least that long; they overlap when the
// piece is shorter than two words.
template <class W> void loadEnds(const char* src, size_t n, W& head, W& tail) noexcept {
    std::memcpy(&head, src, sizeof(W));
    std::memcpy(&tail, src + n - sizeof(W), sizeof(W));
}

template <class W> void copyEnds(char* dst, const char* src, size_t n) noexcept {
    W head, tail;
    loadEnds(src, n, head, tail);
    std::memcpy(dst, &head, sizeof(W));
    std::memcpy(dst + n - sizeof(W), &tail, sizeof(W));
}

// Copies a piece of text and gives the end of the copy. A short piece, the common case of
// words and fields, is moved in two fixed-size loads and stores that may overlap, instead of
// a call of a general copy.
[[gnu::always_inline]] inline char* copyPiece(char* dst, std::string_view t) noexcept {
    const size_t n = t.size();
    const char* src = t.data();
    if (n > 16) {
        std::memcpy(dst, src, n);
    } else if (n >= 8) {
        copyEnds<uint64_t>(dst, src, n);
    } else if (n >= 4) {
        copyEnds<uint32_t>(dst, src, n);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
    return dst + n;
}

void runStrCat(ValueStack& s) {
    const Value b = popStrOperand(s, "cat");
    const Value a = popStrOperand(s, "cat");
    const std::string_view x = a.asStr();
    const std::string_view y = b.asStr();
    checkTextLength(uint64_t {x.size()} + y.size(), "str::cat");
    s.push(makeStore(x.size() + y.size(), [&] {
        return Value::ofStrFilled(
            x.size() + y.size(), [&](char* dst) { copyPiece(copyPiece(dst, x), y); });
    }));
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

// Equal short pieces of a text share one text: texts never change, so no program can tell,
// and a text cut into many pieces (words, fields, lines) repeats most of them. Each slot keeps
// the last short text made for its hash, with the piece's length and its first and last
// (up to) eight bytes, which together are all the bytes of a short piece: so a match needs no
// comparison of the texts.
class PieceTexts {
public:
    explicit PieceTexts(size_t expected) { texts_.reserve(expected); }
    PieceTexts(const PieceTexts&) = delete;
    PieceTexts& operator=(const PieceTexts&) = delete;
    ~PieceTexts() { settleAll(); }

    void add(std::string_view p) {
        if (p.size() > kShortText) {
            texts_.push_back(Value::ofStr(p));
            return;
        }
        const Print print = printOf(p);
        Recent& r = recent_[print.slot()];
        if (!r.text.isStr() || !r.print.same(print)) {
            r.settle();
            r.text = Value::ofStr(p);
            r.print = print;
        }
        // The copy's reference is added with the others of its text when the slot settles.
        texts_.emplace_back().copyIntoEmptyUncounted(r.text);
        r.uses++;
    }

    Value list() && {
        settleAll();
        return Value::of(initNewStringList(std::move(texts_)));
    }

private:
    static constexpr size_t kSlots = 64;
    static constexpr size_t kShortText = 16;

    struct Print {
        uint64_t head = 0;
        uint64_t tail = 0;
        size_t size = 0;
        bool same(const Print& o) const noexcept {
            return head == o.head && tail == o.tail && size == o.size;
        }
        size_t slot() const noexcept {
            const uint64_t h
                = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ size;
            return static_cast<size_t>(h >> 58);
        }
    };
    // Every byte of a piece of at most 16 bytes is in head or tail.
    static Print printOf(std::string_view p) noexcept {
        Print r;
        r.size = p.size();
        const size_t n = p.size();
        const char* s = p.data();
        if (n >= 8) {
            loadEnds(s, n, r.head, r.tail);
        } else if (n >= 4) {
            uint32_t head, tail;
            loadEnds(s, n, head, tail);
            r.head = head;
            r.tail = tail;
        } else if (n > 0) {
            const auto byte
                = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(s[i])); };
            r.head = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
        }
        return r;
    }

    // A slot's text and the copies of it handed out whose references are not yet added.
    struct Recent {
        Print print;
        Value text;
        int32_t uses = 0;
        void settle() noexcept {
            if (uses) text.heapObject()->retain(uses);
            uses = 0;
        }
    };
    void settleAll() noexcept {
        for (Recent& r : recent_)
            r.settle();
    }
    std::array<Recent, kSlots> recent_;
    std::vector<Value> texts_;
};

// Hands each piece of a text between the occurrences of a one-byte separator to add, in
// order: a short piece is looked for byte by byte, a longer one by the library's search.
template <class Add> void forEachPieceAtByte(std::string_view text, char sep, Add&& add) {
    const char* from = text.data();
    const char* const end = from + text.size();
    for (;;) {
        const char* at = from;
        const char* const near = from + std::min<ptrdiff_t>(16, end - from);
        while (at != near && *at != sep)
            at++;
        if (at == near && at != end) {
            at = static_cast<const char*>(std::memchr(at, sep, static_cast<size_t>(end - at)));
            if (!at) at = end;
        }
        add(std::string_view(from, static_cast<size_t>(at - from)));
        if (at == end) break;
        from = at + 1;
    }
}

// The pieces of a text between the occurrences of a one-byte separator. A text of a few
// pieces (a name split at '#', say) makes them plainly: setting up the sharing of equal
// pieces would cost more than it saves.
Value splitAtByteIntoList(std::string_view text, char sep) {
    constexpr size_t kFewPieces = 8;
    const size_t pieces = static_cast<size_t>(std::count(text.begin(), text.end(), sep)) + 1;
    if (pieces <= kFewPieces) {
        std::vector<Value> texts;
        texts.reserve(pieces);
        forEachPieceAtByte(
            text, sep, [&](std::string_view p) { texts.push_back(Value::ofStr(p)); });
        return Value::of(initNewStringList(std::move(texts)));
    }
    PieceTexts texts(pieces);
    forEachPieceAtByte(text, sep, [&](std::string_view p) { texts.add(p); });
    return std::move(texts).list();
}

void runStrSplit(ValueStack& s) {
    const Value sep = popStrOperand(s, "split");
    const Value v = popStrOperand(s, "split");
    s.push(askWithRoom([&] {
        if (sep.asStr().size() == 1) return splitAtByteIntoList(v.asStr(), sep.asStr()[0]);
        return newStringListOf(splitText(v.asStr(), sep.asStr()));
    }));
}

void runStrSplitLines(ValueStack& s) {
    const Value v = popStrOperand(s, "splitLines");
    s.push(askWithRoom([&] { return newStringListOf(splitLinesText(v.asStr())); }));
}

// joinElementString: an item of a List joins only when it is a String.
std::string_view joinElementString(const Value& item) {
    if (!item.isStr()) raisef("str::join: list item %T is not String", item);
    return item.asStr();
}

// joinListItems: the items from index 0 with the separator between neighbours. The sizes
// are added up first (which also tests every item), so the text is made in one allocation,
// in place, and filled by plain copies.
Value joinListItems(const std::vector<Value>& items, std::string_view sep) {
    if (items.empty()) return Value::ofStr({});
    uint64_t size = uint64_t {sep.size()} * (items.size() - 1);
    for (const Value& item : items)
        size += joinElementString(item).size();
    checkTextLength(size, "str::join");
    return Value::ofStrFilled(static_cast<size_t>(size), [&](char* dst) {
        dst = copyPiece(dst, items[0].asStr());
        for (size_t i = 1; i < items.size(); i++)
            dst = copyPiece(copyPiece(dst, sep), items[i].asStr());
    });
}

void runStrJoin(ValueStack& s) {
    const Value sep = popStrOperand(s, "join");
    const Value list = s.pop();
    // Joining runs no language code, so the items are read in place under the list's guard,
    // which a refused text has let go before it is asked again after a collection.
    auto joined = [&sep](const auto& items) {
        return askWithRoom([&] {
            const ListGuard g = items.guard();
            return joinListItems(items.items(), sep.asStr());
        });
    };
    if (const auto* texts = list.as<StringList>()) {
        s.push(joined(*texts));
    } else if (const auto* any = list.as<AnyList>()) {
        s.push(joined(*any));
    } else {
        raisef("str::join: want List or StringList, got %T", list);
    }
}

// Case mapping makes at most three bytes of one (a byte that is not UTF-8 becomes U+FFFD), so
// only a text of more than a third of the bound is measured before it is mapped.
void pushCaseMapped(ValueStack& s, const char* shortName, bool upper) {
    const Value v = popStrOperand(s, shortName);
    const std::string_view t = v.asStr();
    if (uint64_t {t.size()} * 3 > kMaxTextBytes) {
        checkTextLength(simpleCaseLength(t, upper), std::string("str::") + shortName);
    }
    s.push(askWithRoom([&] { return Value::ofStr(mapSimpleCase(t, upper)); }));
}

void runStrLower(ValueStack& s) {
    pushCaseMapped(s, "lower", false);
}

void runStrUpper(ValueStack& s) {
    pushCaseMapped(s, "upper", true);
}

// Most replacements cannot pass the bound whatever they find, so only one whose most (an
// occurrence at every place one fits) could is counted before it is made.
void runStrSub(ValueStack& s) {
    const Value repl = popStrOperand(s, "sub");
    const Value old = popStrOperand(s, "sub");
    const Value v = popStrOperand(s, "sub");
    const std::string_view t = v.asStr();
    const uint64_t places = t.size() / std::max<size_t>(old.asStr().size(), 1) + 1;
    if (t.size() + places * repl.asStr().size() > kMaxTextBytes) {
        checkTextLength(replacedTextLength(t, old.asStr(), repl.asStr()), "str::sub");
    }
    s.push(askWithRoom([&] { return Value::ofStr(replaceText(t, old.asStr(), repl.asStr())); }));
}

constexpr SubOpHandlerRow kStringSubOps[] = {
    {Op::StrOp, 0, onDataStack<runStrLen>},
    {Op::StrOp, 1, onDataStack<runStrTrimStart>},
    {Op::StrOp, 2, onDataStack<runStrTrimEnd>},
    {Op::StrOp, 3, onDataStack<runStrTrim>},
    {Op::StrOp, 4, onDataStack<runStrCat>},
    {Op::StrOp, 5, onDataStack<runStrIsEmpty>},
    {Op::StrOp, 6, onDataStack<runStrStartsWith>},
    {Op::StrOp, 7, onDataStack<runStrEndsWith>},
    {Op::StrOp, 8, onDataStack<runStrIndexOf>},
    {Op::StrOp, 9, onDataStack<runStrSplit>},
    {Op::StrOp, 10, onDataStack<runStrSplitLines>},
    {Op::StrOp, 11, onDataStack<runStrJoin>},
    {Op::StrOp, 12, onDataStack<runStrLower>},
    {Op::StrOp, 13, onDataStack<runStrUpper>},
    {Op::StrOp, 14, onDataStack<runStrSub>},
};
constexpr LinkedLibrary kStringWords {"text/strings", Library::Core, {}, {}, kStringSubOps};

} // namespace

ORVEK_LINKED_LIBRARY(kStringWords)

Value newStringListOf(const std::vector<std::string_view>& pieces) {
    PieceTexts texts(pieces.size());
    for (std::string_view p : pieces)
        texts.add(p);
    return std::move(texts).list();
}

} // namespace orvek
