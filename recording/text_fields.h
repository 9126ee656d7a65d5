// Numbers read from the fields of the recorded text files, as the standard conversions read them but
// without their undefined cases: a field that is not wholly a number reads as 0.
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace textfields
{

struct Span {
    const char *begin;
    const char *end;
};

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The field without the white space around it, as the standard conversions ignore it.
inline Span trimmed(Span s)
{
    while (s.begin < s.end && isBlank(*s.begin)) {
        ++s.begin;
    }
    while (s.end > s.begin && isBlank(s.end[-1])) {
        --s.end;
    }
    if (s.end - s.begin > 1 && *s.begin == '+' && s.begin[1] != '-') {
        ++s.begin;
    }
    return s;
}

// Splits a log line at its ";" into the first maxFields fields; returns how many fields it has in all.
inline int splitFields(const char *p, const char *end, Span *fields, int maxFields)
{
    int count = 0;
    for (;;) {
        const char *sep = static_cast<const char *>(std::memchr(p, ';', size_t(end - p)));
        if (count < maxFields) {
            fields[count] = {p, sep ? sep : end};
        }
        ++count;
        if (!sep) {
            return count;
        }
        p = sep + 1;
    }
}

// Decimal integer that fills the whole field, else 0.
inline int toInt(Span s)
{
    s = trimmed(s);
    int value = 0;
    const auto r = std::from_chars(s.begin, s.end, value);
    return (r.ec == std::errc() && r.ptr == s.end) ? value : 0;
}

// Real number that fills the whole field, else 0.
inline double toDouble(Span s)
{
    s = trimmed(s);
    double value = 0.0;
    const auto r = std::from_chars(s.begin, s.end, value);
    return (r.ec == std::errc() && r.ptr == s.end) ? value : 0.0;
}

inline float toFloat(Span s)
{
    const double d = toDouble(s);
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return float(d);
}

// Truncated toward zero; values an int cannot hold are clamped (and not-a-number is 0) rather than
// left to undefined conversion.
inline int truncated(double d)
{
    if (std::isnan(d)) {
        return 0;
    }
    if (d >= double(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (d <= double(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return int(d);
}

} // namespace textfields
