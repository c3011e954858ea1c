// The dialog protocol across threads: each raised dialog gets exactly one answer, a second
// raiser is refused while one waits, an answer with nothing open changes nothing, and the
// screen's stop answers the dialog in flight and every later one at once.
#include "tui/ui_protocol.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace orvek::tui
