// The launcher's handling of a session that could not be made.
#include "session/launch.h"
#include "session/session.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// A session that cannot be made says why on standard error, and the program ends with 1.
TEST(Launch, ASessionThatCannotBeMadeSaysWhyAndGivesStatus1) {
    testing::internal::CaptureStderr();
    const int status = runPromptSession(Session::create(static_cast<SessionKind>(7)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NewSession: unknown SessionKind 7\n");
    EXPECT_EQ(status, 1);
}

} // namespace
} // namespace orvek
