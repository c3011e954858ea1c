// The context tables read by other threads while their owner appends and rolls back: every
// read sees a whole cell or word that was written at that place, and a value released by a
// roll-back is never freed under a reader (the sanitizers watch for that).
#include "kernel/code_data_table.h"
#include "kernel/dictionary.h"
#include "kernel/tests/test_support.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvek {
namespace {

constexpr int kRounds = 300;

// The writer's rounds against readers of the table.
template <class Write, class Read> void race(Write writeRound, Read read) {
    testing::raceReaders(
        [&] {
            for (int round = 0; round < kRounds; round++)
                writeRound(round);
        },
        read);
}

std::string textFor(int32_t pos) {
    return "cell " + std::to_string(pos) + " holds a heap text long enough to allocate";
}

// The text of a position made immortal once, as the global context's literals are, and kept for
// the process; readers take these without the lock.
const Value& immortalTextFor(int32_t pos) {
    static const auto* texts = [] {
        auto* all = new std::vector<Value>();
        for (int32_t p = 0; p < 64; p++) {
            Value text = Value::ofStr(textFor(p));
            if (const Object* o = text.heapObject()) o->makeImmortal();
            all->push_back(std::move(text));
        }
        return all;
    }();
    return (*texts)[static_cast<size_t>(pos)];
}

TEST(TablesThreaded, DataTableReadsRaceAppendAndRollBack) {
    auto dt = makeRef<DataTable>(64, 8);
    std::atomic<int> wrong {0};
    race(
        [&](int round) {
            // Scalars, counted texts and immortal texts by turns; each cell's value names its
            // position.
            while (dt->len() < 48) {
                const int32_t pos = dt->len();
                if (pos % 3 == 0) {
                    dt->append(Value::ofInt(pos));
                } else {
                    dt->append(pos % 3 == 1 ? Value::ofStr(textFor(pos)) : immortalTextFor(pos));
                }
            }
            dt->truncate(round % 16);
        },
        [&] {
            const int32_t n = dt->len();
            for (int32_t pos = 0; pos < n; pos++) {
                Value v;
                try {
                    v = dt->load(pos);
                } catch (const Fault&) {
                    continue; // cut off since the length was read
                }
                const bool ok = v.isNull() || (v.isInt() && v.asInt() == pos)
                    || (v.isStr() && v.asStr() == textFor(pos));
                if (!ok) wrong++;
            }
        });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TablesThreaded, CodeTableReadsRaceAppendStoreAndRollBack) {
    auto ct = makeRef<CodeTable>(256, 16);
    std::atomic<int> wrong {0};
    race(
        [&](int round) {
            while (ct->len() < 200)
                ct->append(ct->len() * 2 + 1);
            ct->write(round % 200, (round % 200) * 2 + 1);
            ct->truncate(round % 50);
        },
        [&] {
            const int32_t n = ct->len();
            for (int32_t pos = 0; pos < n; pos++) {
                int32_t cell = 0;
                try {
                    cell = ct->read(pos);
                } catch (const Fault&) {
                    continue;
                }
                // A cell cut off after the length was read reads as the invalid opcode.
                if (cell != pos * 2 + 1 && cell != 0) wrong++;
            }
        });
    EXPECT_EQ(wrong.load(), 0);
}

// A word run over and over on other threads while its code changes: each run takes the word as
// it was before or after a change, and once the changes end every run takes the last one (the
// loop's step for a cell, worked out at its first fetch, never outlives a change to the cells
// it read).
TEST(TablesThreaded, CodeChangedWhileOtherThreadsRunIt) {
    testing::requireRuntime();
    testing::LocalRun owner;
    const int32_t one = owner.dc()->dt->append(Value::ofInt(1));
    Word* shared = testing::defineColon(
        owner.dc(), "shared", {op(Op::Nop), op(Op::DoLit), one, op(Op::Sub), op(Op::Unnest)});
    const int32_t operatorCell = shared->colonCode + 3;
    std::vector<std::unique_ptr<testing::LocalRun>> runs;
    std::vector<Word*> calls;
    for (int t = 0; t < 3; t++) {
        runs.push_back(std::make_unique<testing::LocalRun>());
        calls.push_back(testing::defineColon(runs.back()->dc(), "call",
            {op(Op::Nest), owner.dc()->moduleId, shared->colonCode, op(Op::Unnest)}));
    }
    std::atomic<int> started {0};
    std::atomic<bool> done {false};
    std::atomic<int> wrong {0};
    std::vector<std::thread> runners;
    for (size_t t = 0; t < runs.size(); t++) {
        runners.emplace_back([&, t] {
            testing::LocalRun& r = *runs[t];
            auto runOnce = [&] {
                r.rp->dataStack.clear();
                r.rp->dataStack.push(Value::ofInt(10));
                Error e = runExecWord(r.task.get(), r.rp.get(), calls[t]);
                return e || r.rp->dataStack.len() != 1 ? -1 : r.rp->dataStack.peek().asInt();
            };
            // Each thread runs the word as first laid down before the changes begin.
            if (runOnce() != 9) wrong++;
            started++;
            while (!done.load()) {
                const int32_t got = runOnce();
                if (got != 9 && got != 11) wrong++;
            }
            if (runOnce() != 11) wrong++;
        });
    }
    while (started.load() < static_cast<int>(runs.size()))
        std::this_thread::yield();
    for (int round = 0; round < 3000; round++)
        owner.dc()->ct->write(operatorCell, op(round % 2 == 0 ? Op::Add : Op::Sub));
    owner.dc()->ct->write(operatorCell, op(Op::Add));
    done = true;
    for (std::thread& t : runners)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TablesThreaded, DictionaryLookUpsRaceAddAndRollBack) {
    auto dict = makeRef<Dictionary>("race", 512, 4);
    auto name = [](int32_t i) { return "word" + std::to_string(i); };
    std::atomic<int> wrong {0};
    race(
        [&](int round) {
            // Past 64 words the names are indexed, so both ways of finding a name are raced.
            while (dict->len() < 100)
                dict->add(newWord(name(dict->len()), WordFlag::Colon));
            dict->rollbackTo(round % 80);
        },
        [&] {
            const int32_t n = dict->len();
            for (int32_t i = 0; i < n; i += 7) {
                if (Word* w = dict->wordAt(i); w && w->name() != name(i)) wrong++;
                if (Word* w = dict->getByName(name(i)); w && w->name() != name(i)) wrong++;
            }
            for (const Ref<Word>& w : dict->snapshot()) {
                if (w->name().rfind("word", 0) != 0) wrong++;
            }
        });
    EXPECT_EQ(wrong.load(), 0);
}

// The owner rolls back one word and adds a word of another name at the same position, by
// turns: a reader that found the name at that position must not come back with the word that
// took the position since. Below 64 words the name is found by scanning, past it by the index.
TEST(TablesThreaded, ALookUpNeverReturnsTheWordThatTookThePositionAfterARollBack) {
    struct Case {
        const char* path;
        int32_t words;
    };
    const Case kCases[] = {{"scanned", 10}, {"indexed", 80}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        auto dict = makeRef<Dictionary>("aba", 512, 4);
        for (int32_t i = 0; i < c.words; i++)
            dict->add(newWord("base" + std::to_string(i), WordFlag::Colon));
        const Ref<Word> byTurns[]
            = {newWord("target", WordFlag::Colon), newWord("other", WordFlag::None)};
        std::atomic<int> wrong {0};
        std::atomic<int> found {0};
        testing::raceReaders(
            [&] {
                // Past its rounds the owner goes on by turns until a reader has met the name,
                // so a loaded machine that starts the readers late still races them.
                for (int round = 0; round < 100000 || (found.load() == 0 && round < 20000000);
                     round++) {
                    dict->rollbackTo(c.words);
                    dict->add(byTurns[round % 2]);
                }
            },
            [&] {
                if (Word* w = dict->getByName("target")) {
                    found++;
                    if (w->name() != "target") wrong++;
                }
            });
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_GT(found.load(), 0) << "the readers never met the name";
    }
}

} // namespace
} // namespace orvek
