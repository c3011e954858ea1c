// The stream records: lines over CR/LF mixtures, the rune iterator, the capabilities a record
// forwards only when its provider offers them, and the pushed outcomes of "?" members.
#include "kernel/ops.h"
#include "kernel/tests/test_support.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using testing::faultOf;

// Reads lines until the end and renders each as "[text]", the end as "EOF".
std::string readAllLines(TextReader& r) {
    std::string out;
    // Bounded, so that a reader that never reports the end gives a text ending in "...", which
    // matches no case, instead of a hang. The longest case needs four reads.
    for (int guard = 0; guard < 20; guard++) {
        bool eof = false;
        const std::string line = r.readLine(eof);
        // The end comes alone: "a\r" first gives its unfinished line with eof false, and only the
        // next read sets eof.
        if (eof) return out + "EOF";
        out += "[" + line + "]";
    }
    return out + "...";
}

// A carriage return is dropped only right before a line feed, and only one is: "a\r\r\nb" gives
// "a\r" and "b", and the one inside "x\ry" stays.
TEST(TextReaderTest, ReadLineOverLineEndings) {
    struct Case {
        const char* input;
        const char* lines;
    } const cases[] = {
        {"a\r\nb", "[a][b]EOF"},
        {"a\r", "[a\r]EOF"},
        {"x\ry\n", "[x\ry]EOF"},
        {"\n", "[]EOF"},
        {"", "EOF"},
        {"a\r\r\nb\n\n", "[a\r][b][]EOF"},
        {"\r\n\r\n", "[][]EOF"},
        {"h\xC3\xA9\nz", "[h\xC3\xA9][z]EOF"},
    };
    for (const Case& c : cases) {
        // The same lines whether the runes come from a text or through a buffered reader.
        EXPECT_EQ(readAllLines(*newTextReaderFromString(c.input)), c.lines) << c.input;
        Ref<TextReader> buffered = newBufioTextReader(newStringByteSource(c.input), "t");
        EXPECT_EQ(readAllLines(*buffered), c.lines) << c.input;
    }
}

TEST(TextReaderTest, IteratorWalksRemainingRunesAndKeepsTheLastAtTheEnd) {
    Ref<TextReader> r = newTextReaderFromString("xh\xC3\xA9");
    // Taken before the iterator is made, which must then start at the reader's position, not at
    // the start of the text.
    EXPECT_EQ(r->getNextRune().rune, 'x');
    Value it = r->getIter();
    Iterator* iter = iteratorOf(it);
    ASSERT_NE(iter, nullptr);
    std::vector<int32_t> seen;
    while (iter->getNext())
        seen.push_back(iter->current().asInt());
    // The two bytes C3 A9 arrive as one rune: 3 * 64 + 41 = 233.
    EXPECT_EQ(seen, (std::vector<int32_t> {104, 233}));
    EXPECT_FALSE(iter->getNext());
    EXPECT_EQ(iter->current().asInt(), 233);
}

TEST(TextReaderTest, IteratorsOnOneReaderShareItsPosition) {
    Ref<TextReader> r = newTextReaderFromString("abc");
    Value a = r->getIter();
    Value b = r->getIter();
    ASSERT_TRUE(iteratorOf(a)->getNext());
    ASSERT_TRUE(iteratorOf(b)->getNext());
    // Read after b has moved on: the position is shared, but each iterator keeps its own current
    // rune.
    EXPECT_EQ(iteratorOf(a)->current().asInt(), 'a');
    EXPECT_EQ(iteratorOf(b)->current().asInt(), 'b');
}

// Records over providers without the capability: nothing happens, nothing faults.
TEST(StreamRecordTest, CloseAndFlushWithoutTheCapabilityDoNothing) {
    Ref<TextReader> r = newTextReaderFromString("ab");
    r->close();
    EXPECT_EQ(r->getNextRune().rune, 'a');
    nullTextWriter()->close();
    nullTextWriter()->flush();
    nullTextWriter()->writeString("gone");
    EXPECT_TRUE(nullTextReader()->getNextRune().eof);
}

TEST(StreamRecordTest, WriteAndFlushFlushesOnlyWhatOffersIt) {
    Ref<StringBuilder> b = newStringBuilder();
    writeAndFlush(b.get(), "x");
    EXPECT_EQ(b->toString(), "x");
    // A builder offers no flush, so only the write happens; a TextWriter record offers one itself,
    // even over the null provider, where the call does nothing.
    EXPECT_EQ(capabilityOf<Flushable>(static_cast<TextWrite*>(b.get())), nullptr);
    EXPECT_NE(capabilityOf<Flushable>(static_cast<TextWrite*>(nullTextWriter())), nullptr);
}

TEST(StreamResultTest, PushedOutcomes) {
    testing::requireRuntime();
    auto rp = newStandardRunProvider();
    RunFrame f;
    f.rp = rp.get();
    ValueStack& ds = rp->dataStack;
    // An opened value comes before its flag; on failure the error's text takes its place, so no 7
    // shows in "no such false". A write has no value to give, so success leaves the flag alone.
    struct Case {
        bool open;
        Error err;
        const char* stack;
    } const cases[] = {
        {true, nullptr, "7 true"},
        {true, makeError("no such"), "no such false"},
        {false, nullptr, "true"},
        {false, makeError("disk full"), "disk full false"},
    };
    for (const Case& c : cases) {
        // One data stack serves all the cases, so leftovers of the case before would show in this
        // one.
        ds.clear();
        if (c.open) {
            pushStreamOpenResult(f, Value::ofInt(7), c.err);
        } else {
            pushStreamWriteResult(f, c.err);
        }
        std::string got;
        for (int32_t i = 0; i < ds.len(); i++)
            got += (i ? " " : "") + formatNaturalString(ds.get(i));
        EXPECT_EQ(got, c.stack);
    }
    // Here an error becomes a fault instead of a pushed flag, with the error's text as it is and
    // nothing put before it.
    EXPECT_EQ(faultOf([] { mustStreamOpen(Value(), makeError("NewX(\"p\"): bad")); }),
        "NewX(\"p\"): bad");
    EXPECT_EQ(mustStreamOpen(Value::ofInt(3), nullptr).asInt(), 3);
}

} // namespace
} // namespace orvek
