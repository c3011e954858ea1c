// Shared fixtures of the kernel tests: the process runtime, local tasks and hand-built code.
#pragma once

#include "kernel/dictionary_context.h"
#include "kernel/error.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvek::testing {

inline void requireRuntime() {
    Error e = ensureRuntime();
    ASSERT_EQ(e, nullptr) << (e ? e->text() : "");
}

// The fault message a call raises, or "" when it raises none.
inline std::string faultOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Fault& f) {
        return f.message();
    }
    return "";
}

// Address space that may not be read, for the tests of words that must refuse a text by its
// length before they touch its bytes: a read of it ends the test with a crash. It uses no
// memory; mapped() is false where the process has no room for it.
class UnreadableBytes {
public:
    explicit UnreadableBytes(size_t n)
        : n_(n)
        , at_(::mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) { }
    ~UnreadableBytes() {
        if (mapped()) ::munmap(at_, n_);
    }
    UnreadableBytes(const UnreadableBytes&) = delete;
    UnreadableBytes& operator=(const UnreadableBytes&) = delete;
    bool mapped() const noexcept { return at_ != MAP_FAILED; }
    std::string_view view() const noexcept { return {static_cast<const char*>(at_), n_}; }

private:
    size_t n_;
    void* at_;
};

// Appends a colon word with the given body cells to a context's code table.
inline Word* defineColon(
    DictionaryContext* dc, const std::string& name, const std::vector<int32_t>& cells) {
    Ref<Word> w = newWord(name, WordFlag::Colon);
    w->colonCode = dc->ct->len();
    for (int32_t c : cells)
        dc->ct->append(c);
    Word* raw = w.get();
    dc->dict->add(std::move(w));
    return raw;
}

// Runs write to its end while `readers` threads call read over and over until it is done.
template <class Write, class Read> void raceReaders(Write write, Read read, int readers = 3) {
    std::atomic<bool> done {false};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; r++) {
        threads.emplace_back([&] {
            while (!done.load(std::memory_order_acquire))
                read();
        });
    }
    write();
    done.store(true, std::memory_order_release);
    for (auto& t : threads)
        t.join();
}

// A registrable module with a small context of its own and no type registrar.
inline Ref<Module> newTestModule(std::string name, std::string prefix = "") {
    auto m = makeRef<Module>();
    m->name = std::move(name);
    m->prefix = std::move(prefix);
    m->dc = makeRef<DictionaryContext>(m->name, 8, 4, 16, 4, 8, 4, nullptr);
    return m;
}

struct LocalRun {
    Ref<Task> task = createLocalTask();
    std::unique_ptr<RunProvider> rp = newStandardRunProvider();
    DictionaryContext* dc() const { return task->dc; }
};

// A local run with a frame over it, for tests that call handlers and members directly.
class LocalFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        requireRuntime();
        run = std::make_unique<LocalRun>();
        frame.task = run->task.get();
        frame.rp = run->rp.get();
    }

    std::unique_ptr<LocalRun> run;
    RunFrame frame;
};

} // namespace orvek::testing
