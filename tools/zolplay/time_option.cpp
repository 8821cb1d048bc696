/*
 * Reads a time given as plain seconds or as a local date, and answers with an empty string or the
 * reason for refusing it. parse_time() looks at the first characters and the run of leading digits
 * to choose between seconds_of() and date_of(). date_of() checks the shape first, then each
 * field's range, and only then asks mktime() for the conversion. The read_time_option() overloads
 * wrap the reason in a message that names the option. Results are written only on success, so a
 * caller's default survives a refusal.
 */
#include "time_option.h"

#include <cctype>
#include <ctime>

namespace zolplay {
namespace {

constexpr long long kLast32 = 0xFFFFFFFFLL;
// The reasons are worded as the end of a sentence, because read_time_option() puts the quoted
// value directly in front of them.
constexpr char kPast32[] =
    "lies past 4294967295 (2106-02-07 06:28:15 UTC), the last second a 32-bit time holds";
constexpr char kBefore1970[] =
    "lies before 1970-01-01 00:00:00 UTC, the first second a 32-bit time holds";
constexpr char kNotATime[] = "is not a time";

// Compares with the ASCII digits directly, so neither the locale nor a negative char matters.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Needs m from 1 to 12, since it indexes the table with m - 1; date_of() checks the month before
// it calls this.
int days_in_month(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Reads `min` to `max` digits at *at into *value and moves *at past them; false when fewer
// than `min` stand there. Digits past `max` are left for the caller to see.
bool read_field(const std::string& s, size_t* at, size_t min, size_t max, int* value) {
    size_t n = 0;
    int v = 0;
    // Stops at max digits: "123" read with a maximum of 2 gives 12 and leaves the 3 for the
    // caller's next check. At most four digits are asked for, so the int cannot overflow.
    while (*at + n < s.size() && n < max && is_digit(s[*at + n])) {
        v = v * 10 + (s[*at + n] - '0');
        ++n;
    }
    // On failure neither the position nor the value has been touched.
    if (n < min) return false;
    *at += n;
    *value = v;
    return true;
}

// Plain seconds since 1970: digits only, at most 4294967295 (no wrap however many digits).
std::string seconds_of(const std::string& text, long long* out) {
    // Needs text made of digits only, which parse_time() has made sure of.
    long long v = 0;
    for (char c : text) {
        v = v * 10 + (c - '0');
        // Checked after each digit, so v never grows beyond ten times the limit plus 9, far within
        // a long long. 4294967295 passes; 4294967296 is refused at its last digit.
        if (v > kLast32) return kPast32;
    }
    *out = v;
    return "";
}

// "YYYY-MM-DD[ HH:MM[:SS]]" as a local time, every field within its range.
std::string date_of(const std::string& text, TimeSpan span, long long* out) {
    size_t at = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // Steps over one expected character, and leaves the position alone when another one or the end
    // is there.
    auto expect = [&](char c) {
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    };
    // The year needs exactly four digits, while month and day may have one: 2023-1-5 is read as
    // 2023-01-05.
    if (!read_field(text, &at, 4, 4, &y) || !expect('-') || !read_field(text, &at, 1, 2, &mo) ||
        !expect('-') || !read_field(text, &at, 1, 2, &d))
        return kNotATime;
    // Without a time of day the hour, minute and second stay 0, so a bare date means local
    // midnight.
    if (at < text.size() && text[at] == ' ') {
        ++at;
        if (!read_field(text, &at, 1, 2, &h) || !expect(':') || !read_field(text, &at, 1, 2, &mi))
            return kNotATime;
        // The comma operator steps past the colon before the seconds are read. A colon with no
        // digit after it is refused.
        if (at < text.size() && text[at] == ':' && !(++at, read_field(text, &at, 1, 2, &sec)))
            return kNotATime;
    }
    // Comes before the range checks, so leftovers are named first: "2023-11-14 22:13:21.5" has
    // ".5" after the time.
    if (at < text.size()) return "has " + quoted(text.substr(at)) + " after the time";
    if (y == 0) return "has no year 0";
    if (mo < 1 || mo > 12) return "has no month " + std::to_string(mo);
    if (d < 1 || d > 31) return "has no day " + std::to_string(d);
    // 2023-02-29 gets "has no day 29: 2023-02 has 28 days". The month must have passed its own
    // check by now.
    if (d > days_in_month(y, mo))
        return "has no day " + std::to_string(d) + ": " + text.substr(0, 4) + "-" +
               (mo < 10 ? "0" : "") + std::to_string(mo) + " has " +
               std::to_string(days_in_month(y, mo)) + " days";
    if (h > 23) return "has no hour " + std::to_string(h);
    if (mi > 59) return "has no minute " + std::to_string(mi);
    // A leap second written as 60 is refused too.
    if (sec > 59) return "has no second " + std::to_string(sec);

    struct tm fields = {};
    fields.tm_year = y - 1900;
    fields.tm_mon = mo - 1;
    fields.tm_mday = d;
    fields.tm_hour = h;
    fields.tm_min = mi;
    fields.tm_sec = sec;
    // Lets mktime() find out from the zone's rules whether summer time applies at that date.
    fields.tm_isdst = -1;
    // Kept because mktime() rewrites the fields in place. The comparison leaves out tm_isdst,
    // which mktime() fills in itself.
    const struct tm asked = fields;
    const time_t t = mktime(&fields);
    // mktime moves a time the clocks skip (the hour a summer time begins) instead of failing:
    // a time that comes back changed is not one this zone has.
    if (fields.tm_year != asked.tm_year || fields.tm_mon != asked.tm_mon ||
        fields.tm_mday != asked.tm_mday || fields.tm_hour != asked.tm_hour ||
        fields.tm_min != asked.tm_min || fields.tm_sec != asked.tm_sec)
        return t == static_cast<time_t>(-1) ? "lies outside what this system's clock holds"
                                            : "is no local time here: the clocks skip it";
    const long long seconds = static_cast<long long>(t);
    // The limit is in UTC while the text is local: in a zone 8 hours ahead, 1970-01-01 gives
    // -28800 and is refused here, but kAnyDate lets it through.
    if (span == TimeSpan::k32Bit && seconds < 0) return kBefore1970;
    if (span == TimeSpan::k32Bit && seconds > kLast32) return kPast32;
    *out = seconds;
    return "";
}

}  // namespace

std::string parse_time(const std::string& text, TimeSpan span, long long* out) {
    if (text.empty()) return "is empty";
    // The cast matters: isspace() is undefined for a negative char other than EOF.
    if (std::isspace(static_cast<unsigned char>(text[0])) != 0) return "starts with a space";
    if (text[0] == '-') return "is negative";
    if (text[0] == '+') return "has a sign";
    size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    // Four digits alone are seconds and not a year: "2023" means 2023 seconds after 1970 began.
    // The span is not passed on, so the 32-bit limit holds for plain seconds in both spans.
    if (digits == text.size()) return seconds_of(text, out);
    // Text that is all digits has already returned, so a fifth character exists here.
    if (digits == 4 && text[4] == '-') return date_of(text, span, out);
    // Five digits before a dash end up here as well: "12345-01" has "-01" after the number.
    if (digits > 0) return "has " + quoted(text.substr(digits)) + " after the number";
    return kNotATime;
}

std::string read_time_option(const std::string& option, const std::string& text, TimeSpan span,
                             long long* out) {
    const std::string why = parse_time(text, span, out);
    if (why.empty()) return "";
    return option +
           " needs seconds since 1970 or a local \"YYYY-MM-DD HH:MM:SS\": " + quoted(text) + " " +
           why;
}

// Reads into a wider variable first; k32Bit has bounded the value to 0 through 4294967295, so the
// narrowing cast loses nothing.
std::string read_time_option(const std::string& option, const std::string& text, uint32_t* out) {
    long long t = 0;
    const std::string why = read_time_option(option, text, TimeSpan::k32Bit, &t);
    if (why.empty()) *out = static_cast<uint32_t>(t);
    return why;
}

}  // namespace zolplay
