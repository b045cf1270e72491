// Date text of Windows-style time stamps.
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "kv_misc.h"

namespace {

// Works for either date function. A nonzero return gives "<failed>" so the comparison shows it;
// otherwise the reported length must equal the string's size. The caller owns the text and
// releases it with free.
std::string date_of(int (*acquire)(uint64_t, char **, uint64_t *), uint64_t stamp)
{
    char *text = nullptr;
    uint64_t length = 0;
    if (acquire(stamp, &text, &length) != 0)
        return "<failed>";
    std::string out(text);
    EXPECT_EQ(out.size(), length);
    free(text);
    return out;
}

struct DateCase {
    uint64_t stamp;
    const char *utc;
};

TEST(Date, SystemDateIsUtc)
{
    // Stamps count 100-nanosecond ticks from 1601-01-01, so 116444736000000000 is 1970-01-01 and
    // adding 10000000 moves one second. 9999999 ticks past still prints ":00".
    const DateCase cases[] = {
        {116444736000000000ULL, "1970-01-01T00:00:00Z"},
        {116444736010000000ULL, "1970-01-01T00:00:01Z"},
        {116444736009999999ULL, "1970-01-01T00:00:00Z"},  // whole seconds only
        {116444735990000000ULL, "1969-12-31T23:59:59Z"},
        {0ULL, "1601-01-01T00:00:00Z"},
        {125963012960000000ULL, "2000-02-29T12:34:56Z"},
        {137919572480000000ULL, "2038-01-19T03:14:08Z"},  // past 32-bit seconds
        {2650467743990000000ULL, "9999-12-31T23:59:59Z"},
    };
    for (const DateCase &c : cases)
        EXPECT_EQ(c.utc, date_of(kv_acquire_system_date, c.stamp)) << c.stamp;
}

// Local time carries its offset: never a local time marked "Z".
TEST(Date, LocalDateFollowsTheZoneWithItsOffset)
{
    // EnvGuard keeps TZ's earlier value to restore it. Each setenv below is followed by tzset so
    // the C library rereads the zone.
    EnvGuard keep_tz("TZ");
    const struct {
        const char *zone;
        uint64_t stamp;
        const char *text;
    } cases[] = {
        {"KVT+5", 116444736000000000ULL, "1969-12-31T19:00:00-05:00"},  // five hours west of UTC
        {"UTC0", 116444736000000000ULL, "1970-01-01T00:00:00+00:00"},
        {"America/New_York", 134179839840000000ULL, "2026-03-14T13:46:24-04:00"},
        {"Asia/Kolkata", 134179839840000000ULL, "2026-03-14T23:16:24+05:30"},
    };
    for (const auto &c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        const std::string text = date_of(kv_acquire_local_date, c.stamp);
        EXPECT_EQ(c.text, text) << c.zone;
        // the instant stays the same whatever the zone
        EXPECT_EQ("2026-03-14T17:46:24Z", date_of(kv_acquire_system_date, 134179839840000000ULL)) << c.zone;
    }
    unsetenv("TZ");
    tzset();
}

TEST(Date, MissingOutputIsReported)
{
    // Null output pointers must fail with 1 and report exactly one message through the captured
    // error channel.
    SyserrCapture capture;
    EXPECT_EQ(1, kv_acquire_system_date(0, nullptr, nullptr));
    EXPECT_EQ(1u, capture.messages().size());
}

}  // namespace
