// The one reader of zolplay's time options: what it takes and what it refuses, and why. Through
// zolplay, every option that takes a time refuses the same way (zolplay_cli_test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tools/zolplay/time_option.h"

namespace {

using zolplay::parse_time;
using zolplay::TimeSpan;

// Sets the time zone for one test and puts the one before back.
class TimeZone {
public:
    // TZ belongs to the whole process, so the zone set here holds for all code that runs until
    // this object goes. Give the object a name: an unnamed temporary would put the old zone back
    // at the end of its own statement.
    explicit TimeZone(const char* tz) {
        const char* was = std::getenv("TZ");
        had_ = was != nullptr;
        // The text is copied before setenv, which may overwrite or free what getenv returned.
        if (had_) before_ = was;
        setenv("TZ", tz, 1);
        // tzset makes the C library read TZ again; a changed variable alone need not reach
        // localtime_r or mktime.
        tzset();
    }
    ~TimeZone() {
        // Unset and empty are kept apart: an empty TZ means UTC, while an unset one means the
        // system's own zone.
        if (had_)
            setenv("TZ", before_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string before_;
};

TEST(ZolplayTime, AcceptsSecondsAndLocalDatesWithinTheirRange) {
    // Dates are read as local time, so the seconds in the table hold only with the zone fixed.
    // Under UTC, 22:13:20 is 80000 seconds into its day, and 1700000000 - 80000 gives the
    // 1699920000 expected for the date alone.
    const TimeZone utc("UTC");
    const struct {
        const char* text;
        // The span widens the range for dates only: 1900 and 2200 pass under kAnyDate, yet a plain
        // number there still ends at 4294967295, as the refusals in the next test show.
        TimeSpan span;
        long long seconds;
    } cases[] = {
        {"0", TimeSpan::k32Bit, 0},
        {"1700000000", TimeSpan::k32Bit, 1700000000},
        {"0001700000000", TimeSpan::k32Bit, 1700000000},
        {"4294967295", TimeSpan::k32Bit, 4294967295LL},
        {"1970-01-01 00:00:00", TimeSpan::k32Bit, 0},
        {"2106-02-07 06:28:15", TimeSpan::k32Bit, 4294967295LL},
        {"2023-11-14 22:13:20", TimeSpan::k32Bit, 1700000000},
        {"2023-11-14 22:13", TimeSpan::k32Bit, 1699999980},
        {"2023-11-14", TimeSpan::k32Bit, 1699920000},
        {"2023-1-5 1:2:3", TimeSpan::k32Bit, 1672880523},
        {"2024-02-29 12:00:00", TimeSpan::k32Bit, 1709208000},  // a leap day
        {"2000-02-29", TimeSpan::k32Bit, 951782400},            // every 400 years a leap year
        {"4294967295", TimeSpan::kAnyDate, 4294967295LL},
        {"1900-01-01 00:00:00", TimeSpan::kAnyDate, -2208988800LL},
        {"2200-01-01", TimeSpan::kAnyDate, 7258118400LL},
        {"1600-02-29", TimeSpan::kAnyDate, -11670998400LL},
    };
    for (const auto& c : cases) {
        // No row expects -12345, so a call that reports success without storing a result fails the
        // second check.
        long long got = -12345;
        EXPECT_EQ(parse_time(c.text, c.span, &got), "") << c.text;
        EXPECT_EQ(got, c.seconds) << c.text;
    }
}

TEST(ZolplayTime, RefusesWhatIsNoTimeWithTheReason) {
    const TimeZone utc("UTC");
    const struct {
        // A std::string, because one row holds a NUL byte: its 5 characters are 1, 7, NUL, 0, 0,
        // and a plain C string would end at 17, a good time. That literal is split in two so that
        // the zeros after \0 are not read as part of the octal escape.
        std::string text;
        TimeSpan span;
        // Only a part of the message, looked up with find. Where several fields are wrong it names
        // the first: 2023-13-45 99:99:99 is refused for month 13. The row 2^64 + 1 would wrap to 1
        // in 64-bit arithmetic and pass as a time.
        const char* why;
    } cases[] = {
        {"", TimeSpan::k32Bit, "is empty"},
        {"-1", TimeSpan::k32Bit, "is negative"},
        {"-1", TimeSpan::kAnyDate, "is negative"},
        {"+5", TimeSpan::k32Bit, "has a sign"},
        {"4294967296", TimeSpan::k32Bit, "lies past 4294967295"},
        {"4294967296", TimeSpan::kAnyDate, "lies past 4294967295"},
        {"18446744073709551617", TimeSpan::k32Bit, "lies past 4294967295"},  // 2^64 + 1
        {"99999999999999999999999999", TimeSpan::k32Bit, "lies past 4294967295"},
        {" 1700000000", TimeSpan::k32Bit, "starts with a space"},
        {"\t1700000000", TimeSpan::k32Bit, "starts with a space"},
        {"1700000000 ", TimeSpan::k32Bit, "has \" \" after the number"},
        {"1700000000\n", TimeSpan::k32Bit, "has \"\n\" after the number"},
        {"1700000000x", TimeSpan::k32Bit, "has \"x\" after the number"},
        {"1e9", TimeSpan::k32Bit, "has \"e9\" after the number"},
        {"0x10", TimeSpan::k32Bit, "has \"x10\" after the number"},
        {std::string("17\0"
                     "00",
                     5),
         TimeSpan::k32Bit, "after the number"},
        {"yesterday", TimeSpan::k32Bit, "is not a time"},
        {"2023-13-45 99:99:99", TimeSpan::k32Bit, "has no month 13"},
        {"2023-00-10", TimeSpan::k32Bit, "has no month 0"},
        {"2023-01-00", TimeSpan::k32Bit, "has no day 0"},
        {"2023-01-32", TimeSpan::k32Bit, "has no day 32"},
        {"2023-04-31", TimeSpan::k32Bit, "has no day 31: 2023-04 has 30 days"},
        {"2023-02-29", TimeSpan::k32Bit, "has no day 29: 2023-02 has 28 days"},
        {"2100-02-29", TimeSpan::k32Bit, "has no day 29: 2100-02 has 28 days"},
        {"1900-02-29", TimeSpan::kAnyDate, "has no day 29: 1900-02 has 28 days"},
        {"2023-11-14 24:00:00", TimeSpan::k32Bit, "has no hour 24"},
        {"2023-11-14 23:60", TimeSpan::k32Bit, "has no minute 60"},
        {"2023-11-14 23:59:60", TimeSpan::k32Bit, "has no second 60"},
        {"0000-01-01", TimeSpan::kAnyDate, "has no year 0"},
        {"2023-11-14 22:13:20x", TimeSpan::k32Bit, "has \"x\" after the time"},
        {"2023-11-14 22:13:20 ", TimeSpan::k32Bit, "has \" \" after the time"},
        {"2023-11-14 22:13:20:01", TimeSpan::k32Bit, "has \":01\" after the time"},
        {"2023-11-14T22:13:20", TimeSpan::k32Bit, "has \"T22:13:20\" after the time"},
        {"2023-11-14  22:13:20", TimeSpan::k32Bit, "is not a time"},
        {"2023-11-14 22", TimeSpan::k32Bit, "is not a time"},
        {"2023-11", TimeSpan::k32Bit, "is not a time"},
        {"12023-01-01", TimeSpan::kAnyDate, "has \"-01-01\" after the number"},
        {"1969-12-31 23:59:59", TimeSpan::k32Bit, "lies before 1970-01-01 00:00:00 UTC"},
        {"2106-02-07 06:28:16", TimeSpan::k32Bit, "lies past 4294967295"},
    };
    for (const auto& c : cases) {
        long long got = -12345;
        const std::string why = parse_time(c.text, c.span, &got);
        // An accepted text returns "", in which no reason is found, so this also catches a value
        // wrongly taken.
        EXPECT_NE(why.find(c.why), std::string::npos) << '"' << c.text << "\": " << why;
        // A refusal must leave the caller's value as it was.
        EXPECT_EQ(got, -12345) << c.text;
    }
}

// A local time the clocks skip (the hour summer time begins) is refused, not moved on.
TEST(ZolplayTime, LocalTimesFollowTheZoneAndItsSummerTime) {
    // The rule is spelled out, so no zone database is needed. In this notation -1 means one hour
    // east of UTC; summer time runs from the last Sunday of March at 02:00 to the last Sunday of
    // October at 03:00. On 2023-03-26 the clocks thus go from 02:00 straight to 03:00, and 02:30
    // does not exist.
    const TimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
    long long got = 0;
    EXPECT_NE(parse_time("2023-03-26 02:30:00", TimeSpan::k32Bit, &got).find("the clocks skip it"),
              std::string::npos);
    EXPECT_EQ(parse_time("2023-03-26 03:30:00", TimeSpan::k32Bit, &got), "");
    EXPECT_EQ(got, 1679794200);  // 01:30 UTC
    // Winter time again, one hour ahead: 23:13:20 here is 22:13:20 UTC.
    EXPECT_EQ(parse_time("2023-11-14 23:13:20", TimeSpan::k32Bit, &got), "");
    EXPECT_EQ(got, 1700000000);
}

// The message names the option and the value; the 32-bit form fills its value only when taken.
TEST(ZolplayTime, OptionMessagesNameTheOptionAndTheValue) {
    const TimeZone utc("UTC");
    // 7 is a marker that shows whether the refused "-1" below wrote anything.
    uint32_t value = 7;
    EXPECT_EQ(zolplay::read_time_option("--to", "-1", &value),
              "--to needs seconds since 1970 or a local \"YYYY-MM-DD HH:MM:SS\": \"-1\" is "
              "negative");
    EXPECT_EQ(value, 7u);
    // The largest value a uint32_t holds is still taken, without being cut or wrapped.
    EXPECT_EQ(zolplay::read_time_option("--from", "4294967295", &value), "");
    EXPECT_EQ(value, 4294967295u);
    long long wide = 0;
    // This form takes the span and fills a long long, so it can carry dates outside 32 bits. The
    // whole message is compared, so a change of wording in either form must be made here too.
    EXPECT_EQ(zolplay::read_time_option("--from", "2023-13-45 99:99:99", TimeSpan::kAnyDate, &wide),
              "--from needs seconds since 1970 or a local \"YYYY-MM-DD HH:MM:SS\": "
              "\"2023-13-45 99:99:99\" has no month 13");
}

}  // namespace
