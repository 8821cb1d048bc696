// The calendar date type of the public header: days since 1899-12-30 as a double.
#include <cmath>
#include <cstdint>

#include "ZOLPlaySDK.h"

namespace {

constexpr int64_t kEpochShift = 25569;  // days from 1899-12-30 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil algorithms).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years run from March here, which puts the leap day last; January and February count with the
    // year before.
    y -= m <= 2;
    // Division truncates toward zero, so the 399 makes negative years round down: year -1 gives
    // era -1 and year 399 within it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same 400-year eras of 146097 days and years that begin
// in March.
void civil_from_days(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365, so the last day of a leap year
    // stays in its own year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

// The month must be 1 to 12, since it indexes the table unchecked.
int days_in_month(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

struct Parts {
    int year, month, day, hour, minute, second, day_of_week;
};

// Splits a date: the whole days count from 1899-12-30 (before it, the fraction still counts
// forward from midnight), the fraction is the time of day rounded to the second.
bool split(const COleDateTime& t, Parts* p) {
    if (t.m_status != COleDateTime::valid || !std::isfinite(t.m_dt)) return false;
    double days = std::trunc(t.m_dt);
    // The fraction is taken without its sign: -1.25 is day -1 (1899-12-29) at 06:00.
    double frac = std::fabs(t.m_dt - days);
    int64_t seconds = static_cast<int64_t>(std::llround(frac * 86400.0));
    int64_t day_number = static_cast<int64_t>(days);
    if (seconds >= 86400) {  // rounding reached the next midnight
        seconds -= 86400;
        day_number += t.m_dt >= 0 ? 1 : -1;
    }
    int64_t unix_days = day_number - kEpochShift;
    civil_from_days(unix_days, &p->year, &p->month, &p->day);
    p->hour = static_cast<int>(seconds / 3600);
    p->minute = static_cast<int>(seconds / 60 % 60);
    p->second = static_cast<int>(seconds % 60);
    int64_t wd = (unix_days + 4) % 7;  // 1970-01-01 was a Thursday
    // The remainder is negative for days before 1970; this brings it back to 0 to 6, and the
    // result runs from 1 for Sunday to 7 for Saturday.
    if (wd < 0) wd += 7;
    p->day_of_week = static_cast<int>(wd) + 1;
    return true;
}

}  // namespace

COleDateTime::COleDateTime() : m_dt(0.0), m_status(valid) {}

COleDateTime::COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec)
    : m_dt(0.0), m_status(valid) {
    SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
}

COleDateTime::COleDateTime(double dtSrc) : m_dt(dtSrc), m_status(valid) {
    if (!std::isfinite(dtSrc)) m_status = invalid;
}

int COleDateTime::SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    // The month test must stay ahead of days_in_month, which the short-circuit then calls only
    // with a month it can index.
    bool ok = nYear >= 100 && nYear <= 9999 && nMonth >= 1 && nMonth <= 12 && nDay >= 1 &&
              nDay <= days_in_month(nYear, nMonth) && nHour >= 0 && nHour <= 23 && nMin >= 0 &&
              nMin <= 59 && nSec >= 0 && nSec <= 59;
    if (!ok) {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    double days = static_cast<double>(
        days_from_civil(nYear, static_cast<unsigned>(nMonth), static_cast<unsigned>(nDay)) +
        kEpochShift);
    double frac = (nHour * 3600.0 + nMin * 60.0 + nSec) / 86400.0;
    // Before the base date the time of day is subtracted, matching how split reads it: 1899-12-29
    // 06:00 is stored as -1 - 0.25 = -1.25.
    m_dt = days >= 0 ? days + frac : days - frac;
    m_status = valid;
    return 0;
}

// Each getter splits the whole date again and returns -1 when the date is invalid or not finite.
#define ZOLP_PART(getter, field)                \
    int COleDateTime::getter() const {          \
        Parts p;                                \
        return split(*this, &p) ? p.field : -1; \
    }
ZOLP_PART(GetYear, year)
ZOLP_PART(GetMonth, month)
ZOLP_PART(GetDay, day)
ZOLP_PART(GetHour, hour)
ZOLP_PART(GetMinute, minute)
ZOLP_PART(GetSecond, second)
ZOLP_PART(GetDayOfWeek, day_of_week)
#undef ZOLP_PART
