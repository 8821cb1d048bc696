// The one reader of the times zolplay's options take (--from and --to of clip, export, array and
// grid): seconds since 1970 (UTC) or a local "YYYY-MM-DD[ HH:MM[:SS]]". Nothing is normalised or
// wrapped: a field out of its range, a sign, a value a 32-bit time cannot hold or anything after
// the time is refused with the reason. Pure apart from the time zone; main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace zolplay {

// Which times an option takes. `k32Bit`: what a 32-bit time holds, 1970-01-01 00:00:00 UTC to
// 2106-02-07 06:28:15 UTC. `kAnyDate`: seconds as for `k32Bit`, and dates of any year from 1 to
// 9999 (a clip takes a date outside the file's clock as the file's end).
enum class TimeSpan { k32Bit, kAnyDate };

// The time `text` stands for, as seconds since 1970 (negative before), in *out; the reason it
// is no time ("is negative", "has no month 13", ...) when it is not, and *out unchanged.
std::string parse_time(const std::string& text, TimeSpan span, long long* out);

// For `option` (such as "--from"): "" with the time in *out, or the message that refuses it,
// naming the option and the value: `--from needs ...: "-1" is negative`.
std::string read_time_option(const std::string& option, const std::string& text, TimeSpan span,
                             long long* out);
// The same for a 32-bit time.
std::string read_time_option(const std::string& option, const std::string& text, uint32_t* out);

}  // namespace zolplay
