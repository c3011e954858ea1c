// The library's launch hooks as the interface's signal watcher uses them: an interrupt breaks
// the session and answers the open dialog with Cancel (0); with no dialog open it answers
// nothing, and the next dialog waits for its own answer.
#include "kernel/linked_library.h"
#include "session/launch_hooks.h"
#include "session/launch_signals.h"
#include "tui/ui_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace orvek::tui {
namespace {

TEST(InterruptAnswersDialogThreaded, AnInterruptBreaksAndAnswersTheOpenDialogWithZero) {
    installLinkedLibraries();
    const LinkedLibrary* tui = nullptr;
    for (const LinkedLibrary* lib : linkedLibraries())
        if (lib->owner == Library::Tui) tui = lib;
    ASSERT_NE(tui, nullptr);
    ASSERT_NE(tui->interrupted, nullptr);
    ASSERT_NE(tui->terminating, nullptr);
    UiProtocol& ui = UiProtocol::instance();
    ui.armUI();
    std::atomic<int> breaks {0};
    std::atomic<int> answers {0};
    {
        SignalWatcher watcher(
            SignalWatcher::Kind::Interface, [&] { breaks++; },
            [&] {
                interruptLinkedLibraries();
                answers++;
            },
            terminateLinkedLibraries);
        // Nothing open: the interrupt breaks and answers nothing.
        ::kill(::getpid(), SIGINT);
        while (answers.load() < 1)
            std::this_thread::yield();
        EXPECT_FALSE(ui.inFlight());
        UiResponsePtr got;
        std::thread raiser([&] { got = ui.raise(UiCmd::Prompt, makeRef<DynamicObject>()); });
        UiRequestPtr req;
        ASSERT_EQ(ui.requests()->pop(req), QueueStatus::Ok);
        ::kill(::getpid(), SIGINT);
        raiser.join();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, UiStatus::Ok);
        EXPECT_EQ(got->result->get(kChoiceField).asInt(), 0);
    }
    EXPECT_EQ(breaks.load(), 2);
    EXPECT_EQ(answers.load(), 2);
}

} // namespace
} // namespace orvek::tui
