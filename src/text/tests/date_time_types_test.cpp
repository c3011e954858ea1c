// The zero values of the language types DateTime and Interval, which no word of the language
// reaches yet, and the language type each value reports.
#include "kernel/ops.h"
#include "session/session.h"
#include "text/date_time.h"
#include "text/interval.h"
#include "types/type_registrar.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(TimeTypes, ZeroValuesReportTheirTypes) {
    ASSERT_EQ(ensureRuntime(), nullptr);
    Type* interval = getTypeRegistrar().get("Interval");
    Type* dateTime = getTypeRegistrar().get("DateTime");
    ASSERT_NE(interval, nullptr);
    ASSERT_NE(dateTime, nullptr);

    const Value iv = interval->zero();
    ASSERT_NE(iv.as<Interval>(), nullptr);
    EXPECT_EQ(iv.as<Interval>()->nanos, 0);
    EXPECT_EQ(iv.as<Interval>()->orvekType(), interval);

    const Value dt = dateTime->zero();
    ASSERT_NE(dt.as<DateTime>(), nullptr);
    const DateTimeData& d = dt.as<DateTime>()->data;
    EXPECT_EQ(d.sec, 0);
    EXPECT_EQ(d.nsec, 0);
    EXPECT_EQ(d.loc, TimeLocation::Utc);
    EXPECT_FALSE(d.hasMono);
    EXPECT_EQ(formatNaturalString(dt), "00.00.00.000");
    EXPECT_EQ(dt.as<DateTime>()->orvekType(), dateTime);
}

} // namespace
} // namespace orvek
