#pragma once

// The settings let the graph history reach 600 samples, so the displays keep no more than that (or the
// current history, should a caller ever set a longer one): a whole day of recording then needs no more
// memory than a minute of it, and everything that can be shown is still there.
constexpr int kLargestHistory = 600;

inline int keptHistory(int shown)
{
    return shown > kLargestHistory ? shown : kLargestHistory;
}
