// The registry read from run loops on other threads while modules come and go: a module that
// stays is always found by number and by name, and a number being churned reads as a module or
// as none.
#include "kernel/modules.h"
#include "kernel/tests/test_support.h"

#include <gtest/gtest.h>

namespace orvek::testing {
namespace {

TEST(ModulesThreaded, ReadsRaceAddAndAbandon) {
    Modules reg(64);
    Ref<Module> stay = newTestModule("stay");
    reg.addModule(stay);
    raceReaders(
        [&] {
            for (int i = 0; i < 2000; i++) {
                Ref<Module> m = newTestModule("churn" + std::to_string(i));
                reg.addModule(m);
                reg.abandonModule(m.get());
            }
        },
        [&] {
            EXPECT_EQ(reg.dcForModule(1), stay->dc.get());
            EXPECT_EQ(reg.moduleByName("stay"), stay.get());
            // A churned module may be freed as soon as it is abandoned, so only its slot is read.
            for (ModuleID id = 2; id <= 64; id++)
                (void)reg.moduleByID(id);
        });
    EXPECT_EQ(reg.liveCount(), 1);
    EXPECT_EQ(reg.moduleByID(1), stay.get());
}

} // namespace
} // namespace orvek::testing
