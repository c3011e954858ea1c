// The task tree across threads: a pip and its own pip ending at the same moment leave the
// tree whole, and every tree that compiles into one context keeps it locked while its pips
// live, however the trees' pips start and end.
#include "kernel/task_tree.h"
#include "kernel/tests/test_support.h"

#include <atomic>
#include <thread>
#include <vector>

namespace orvek {
namespace {

// Each thread holds only its own task, as a pip's thread does. The parent's run ends the
// moment its child's count change reaches it, while that change still walks up a chain of
// living pips above: the parent's thread may then take the parent out of the tree and let it
// go, and the child's thread must not touch it afterwards.
TEST(TaskTreeThreaded, APipEndingAsItsOwnPipLeavesLeavesTheTreeWhole) {
    testing::requireRuntime();
    testing::LocalRun run;
    Task* root = run.task.get();
    constexpr int64_t kDepth = 1024;
    std::vector<Ref<Pip>> chain {createSubTask(root)};
    while (static_cast<int64_t>(chain.size()) < kDepth)
        chain.push_back(createSubTask(chain.back()->task.get()));
    Task* top = chain.back()->task.get();
    for (int round = 0; round < 200; round++) {
        Ref<Task> parent = createSubTask(top)->task;
        Ref<Task> child = createSubTask(parent.get())->task;
        std::thread p([parent = std::move(parent)]() mutable {
            while (parent->descendantCount.load() != 0) { }
            notePipRunFinished(parent.get());
            parent = nullptr;
        });
        std::thread c([child = std::move(child)]() mutable {
            notePipRunFinished(child.get());
            child = nullptr;
        });
        c.join();
        p.join();
        ASSERT_EQ(root->descendantCount.load(), kDepth) << "round " << round;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        notePipRunFinished((*it)->task.get());
    EXPECT_EQ(root->descendantCount.load(), 0);
    std::lock_guard lock(root->childrenMu);
    EXPECT_TRUE(root->children.empty());
}

// Two roots over one context, as two sessions of the global context are: the context stays
// locked until the last pip of either tree is gone, while other threads ask whether it is.
TEST(TaskTreeThreaded, EveryTreeOfASharedContextLocksItWhileItsPipsLive) {
    testing::requireRuntime();
    testing::LocalRun run;
    DictionaryContext* dc = run.dc();
    Ref<Task> other = newTaskForModule("other", run.task->compileModID, dc);
    struct Case {
        const char* name;
        bool firstTreeEndsFirst;
    };
    const Case kCases[] = {{"first tree ends first", true}, {"second tree ends first", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done {false};
        std::thread asker([&] {
            while (!done.load())
                (void)dc->isLockedOrSealed();
        });
        EXPECT_FALSE(dc->isLockedOrSealed());
        Ref<Pip> first = createSubTask(run.task.get());
        Ref<Pip> second = createSubTask(other.get());
        EXPECT_TRUE(dc->isLockedOrSealed());
        notePipRunFinished((c.firstTreeEndsFirst ? first : second)->task.get());
        EXPECT_TRUE(dc->isLockedOrSealed()) << "a pip of the other tree still lives";
        EXPECT_EQ(testing::faultOf([&] { dc->dict->add(newWord("late", WordFlag::None)); }),
            "DictionaryContext \"" + dc->name + "\" is locked: cannot add word");
        notePipRunFinished((c.firstTreeEndsFirst ? second : first)->task.get());
        EXPECT_FALSE(dc->isLockedOrSealed());
        done = true;
        asker.join();
    }
}

} // namespace
} // namespace orvek
