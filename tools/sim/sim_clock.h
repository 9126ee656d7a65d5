// The unit's clock: a naive calendar date and time (the unit keeps local time without a zone),
// converted to and from a count of seconds for arithmetic.
#pragma once

#include <cstdint>
#include <string>

struct SimDateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

int64_t simToSeconds(const SimDateTime &t);
SimDateTime simFromSeconds(int64_t seconds);
bool simValidDateTime(const SimDateTime &t);
// "YYYY-MM-DDTHH:MM:SS" (a blank instead of the T is accepted)
bool simParseDateTime(const std::string &text, SimDateTime &t);
// seconds of the host's local time now
int64_t simHostLocalSeconds();
