/*
 * Converts between the unit's naive calendar time and a count of seconds since 1970-01-01 00:00 on
 * the same calendar. The work is done by day-count arithmetic on 400-year eras of 146097 days,
 * with years counted from March so that a leap day falls at the end of its year. Validation limits
 * years to 1970 through 9999, parsing requires the exact text and nothing after it, and the host's
 * local wall-clock time is read as if it had no zone.
 */
#include "sim_clock.h"

#include <cstdio>
#include <ctime>

namespace
{

// days since 1970-01-01 of a proleptic Gregorian date
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // January and February count as months 11 and 12 of the previous year, so the leap day is the
    // last day of the shifted year.
    y -= m <= 2;
    // Floor division, so that years before 0 still fall into the right era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the shifted year: March 1 gives (153*0+2)/5 + 0 = 0, and January 1 gives (153*10+2)/5
    // + 0 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y = 1969, era = 4, yoe = 369, doe = 134685 + 92 - 3 + 306 = 135080, and
    // 4*146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

int daysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

} // namespace

int64_t simToSeconds(const SimDateTime &t)
{
    return daysFromCivil(t.year, t.month, t.day) * 86400 + int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 +
           t.second;
}

SimDateTime simFromSeconds(int64_t seconds)
{
    // The remainder is folded to be non-negative: -1 gives days = -1 and rest = 86399, which is
    // 1969-12-31 23:59:59.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // The three terms remove the leap days within the era, so every year of the era divides by
    // 365.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    SimDateTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp runs from 0 for March to 9 for December, then 10 and 11 for January and February, which
    // belong to the next calendar year.
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

bool simValidDateTime(const SimDateTime &t)
{
    return t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= daysInMonth(t.year, t.month) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
           t.minute < 60 && t.second >= 0 && t.second < 60;
}

bool simParseDateTime(const std::string &text, SimDateTime &t)
{
    SimDateTime parsed;
    char sep = 0;
    int used = 0;
    // %n records how many characters were read, so trailing text fails the later used == size
    // check; sep lets either 'T' or a blank separate date from time.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &parsed.year, &parsed.month, &parsed.day,
                    &sep, &parsed.hour, &parsed.minute, &parsed.second, &used) != 7 ||
        (sep != 'T' && sep != ' ') || static_cast<size_t>(used) != text.size() || !simValidDateTime(parsed)) {
        return false;
    }
    t = parsed;
    return true;
}

int64_t simHostLocalSeconds()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    SimDateTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    // tm_sec can be 60 on a leap second; clamping it keeps the time within the range
    // simValidDateTime accepts.
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return simToSeconds(t);
}
