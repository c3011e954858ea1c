// The dialog protocol across threads: each raised dialog gets exactly one answer, a second
// raiser is refused while one waits, an answer with nothing open changes nothing, and the
// screen's stop answers the dialog in flight and every later one at once.
#include "tui/ui_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orvek::tui {
namespace {

std::string faultOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Fault& f) {
        return f.message();
    }
    return "";
}

int32_t choiceOf(const UiResponsePtr& r) {
    return r && r->result ? r->result->get(kChoiceField).asInt() : -1;
}

// Waits until the raiser's request reached the screen's side and returns it.
UiRequestPtr takeRequest(UiProtocol& ui) {
    UiRequestPtr req;
    EXPECT_EQ(ui.requests()->pop(req), QueueStatus::Ok);
    return req;
}

TEST(UiProtocolThreaded, RaiseBeforeArmingFaultsAndLeavesTheFlagsAlone) {
    UiProtocol ui;
    EXPECT_EQ(ui.requests(), nullptr);
    EXPECT_EQ(faultOf([&] { ui.raise(UiCmd::Prompt, nullptr); }),
        "orvektui: UI not armed (ArmUI before Run)");
    EXPECT_FALSE(ui.inFlight());
}

TEST(UiProtocolThreaded, AnAnswerWithNothingOpenIsDroppedAndTheNextDialogGetsItsOwn) {
    UiProtocol ui;
    ui.armUI();
    ui.complete(completeChoice(0));
    UiResponsePtr got;
    std::thread raiser([&] { got = ui.raise(UiCmd::Prompt, makeRef<DynamicObject>()); });
    const UiRequestPtr req = takeRequest(ui);
    EXPECT_EQ(req->cmd, UiCmd::Prompt);
    ui.complete(completeChoice(1));
    raiser.join();
    EXPECT_EQ(got->status, UiStatus::Ok);
    EXPECT_EQ(choiceOf(got), 1);
    EXPECT_FALSE(ui.inFlight());
}

TEST(UiProtocolThreaded, TwoRacingAnswersGiveOneAndASecondRaiserIsRefused) {
    UiProtocol ui;
    ui.armUI();
    for (int round = 0; round < 20; round++) {
        UiResponsePtr got;
        std::thread raiser([&] { got = ui.raise(UiCmd::Fields, makeRef<DynamicObject>()); });
        takeRequest(ui);
        EXPECT_EQ(faultOf([&] { ui.raise(UiCmd::Prompt, nullptr); }),
            "orvektui: dialog already in flight");
        Ref<DynamicObject> fields = makeRef<DynamicObject>();
        fields->set("name", Value::ofStr("x"));
        std::thread ok([&] { ui.complete(completeFields(1, fields)); });
        std::thread cancel([&] { ui.complete(completeChoice(0)); });
        ok.join();
        cancel.join();
        raiser.join();
        ASSERT_TRUE(got);
        const int32_t choice = choiceOf(got);
        EXPECT_TRUE(choice == 0 || choice == 1);
        EXPECT_EQ(got->result->hasField(kFieldsField), choice == 1);
        EXPECT_FALSE(ui.inFlight());
    }
}

TEST(UiProtocolThreaded, TheStopAnswersTheDialogInFlightAndEveryLaterOne) {
    UiProtocol ui;
    ui.armUI();
    UiResponsePtr inFlight;
    std::thread raiser([&] { inFlight = ui.raise(UiCmd::Prompt, makeRef<DynamicObject>()); });
    takeRequest(ui);
    ui.stopUI();
    raiser.join();
    for (const UiResponsePtr& r : {inFlight, ui.raise(UiCmd::Fields, makeRef<DynamicObject>())}) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, UiStatus::Error);
        EXPECT_EQ(r->err, "UI stopped");
    }
    // A stop racing raisers from several threads never leaves one waiting.
    UiProtocol racing;
    racing.armUI();
    std::vector<std::thread> raisers;
    for (int i = 0; i < 3; i++)
        raisers.emplace_back([&] {
            try {
                racing.raise(UiCmd::Prompt, makeRef<DynamicObject>());
            } catch (const Fault&) { }
        });
    racing.stopUI();
    for (std::thread& t : raisers)
        t.join();
    EXPECT_FALSE(racing.inFlight());
}

// The signal watcher answers on every interrupt, whatever the screen does: after the stop, with
// a raiser answered at once again and again, each answer returns, and a dialog of the next run
// gets its own answer rather than one left over.
TEST(UiProtocolThreaded, AnswersAfterTheStopNeverWait) {
    UiProtocol ui;
    ui.armUI();
    ui.stopUI();
    std::atomic<bool> answering {true};
    std::atomic<int> answered {0};
    std::thread raiser([&] {
        while (answering.load()) {
            const UiResponsePtr r = ui.raise(UiCmd::Prompt, makeRef<DynamicObject>());
            EXPECT_EQ(r->err, kUiStoppedText);
        }
    });
    std::thread watcher([&] {
        for (int i = 0; i < 2000; i++) {
            ui.complete(completeChoice(0));
            answered++;
        }
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered.load() < 2000 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(answered.load(), 2000) << "an answer waited for room in the slot";
    answering = false;
    raiser.join();
    ui.resumeUI();
    UiResponsePtr got;
    std::thread next([&] { got = ui.raise(UiCmd::Prompt, makeRef<DynamicObject>()); });
    // A waiting answer is taken here at once, which also frees a watcher held by it.
    takeRequest(ui);
    ui.complete(completeChoice(1));
    next.join();
    watcher.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, UiStatus::Ok);
    EXPECT_EQ(choiceOf(got), 1);
}

} // namespace
} // namespace orvek::tui
