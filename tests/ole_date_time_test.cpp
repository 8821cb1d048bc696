// The date type of the public header.
#include <gtest/gtest.h>

#include "ZOLPlaySDK.h"

namespace {

// Each row is checked both ways: the calendar fields must give the day number, and the day number
// must give back the same fields and weekday. Weekdays count from 1 for Sunday to 7 for Saturday.
TEST(OleDateTime, CalendarFieldsAndDayNumbers) {
    struct Case {
        int y, mo, d, h, mi, s;
        double dt;
        int day_of_week;
    };
    // Before day zero the fraction keeps its size but takes the sign of the day: 6:00 on
    // 1899-12-29 is day -1 and a quarter, stored as -1.25 and not -0.75.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, 7},    {1900, 1, 1, 0, 0, 0, 2.0, 2},
        {2000, 1, 1, 12, 0, 0, 36526.5, 7}, {1970, 1, 1, 0, 0, 0, 25569.0, 5},
        {1899, 12, 29, 6, 0, 0, -1.25, 6},  {2024, 2, 29, 23, 59, 59, 45351.0 + 86399.0 / 86400, 5},
    };
    for (const Case& c : cases) {
        COleDateTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_EQ(t.GetStatus(), COleDateTime::valid) << c.y << "-" << c.mo << "-" << c.d;
        // 86399/86400 has no exact double, so the day number is compared within 1e-9 day, about
        // 0.09 ms.
        EXPECT_NEAR(t.m_dt, c.dt, 1e-9) << c.y << "-" << c.mo << "-" << c.d;
        COleDateTime back(c.dt);
        EXPECT_EQ(back.GetYear(), c.y);
        EXPECT_EQ(back.GetMonth(), c.mo);
        EXPECT_EQ(back.GetDay(), c.d);
        EXPECT_EQ(back.GetHour(), c.h);
        EXPECT_EQ(back.GetMinute(), c.mi);
        EXPECT_EQ(back.GetSecond(), c.s);
        EXPECT_EQ(back.GetDayOfWeek(), c.day_of_week);
    }
}

TEST(OleDateTime, FieldsOutOfRangeMakeItInvalid) {
    const int bad[][6] = {{2023, 2, 29, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
                          {2024, 4, 31, 0, 0, 0}, {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0},
                          {2024, 1, 1, 0, 0, 60}, {99, 1, 1, 0, 0, 0},    {10000, 1, 1, 0, 0, 0}};
    for (const auto& f : bad) {
        COleDateTime t;
        // The result is 1 for a refusal and 0 for success, the reverse of a bool.
        EXPECT_EQ(t.SetDateTime(f[0], f[1], f[2], f[3], f[4], f[5]), 1) << f[0] << "-" << f[1];
        EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(t.GetYear(), -1);
    }
    COleDateTime t;
    EXPECT_EQ(t.SetDateTime(2024, 2, 29, 0, 0, 0), 0);
    EXPECT_EQ(t.GetStatus(), COleDateTime::valid);
}

}  // namespace
