#pragma once
// Calendar dates and days since 1970-01-01, both ways, in the proleptic Gregorian calendar (H.
// Hinnant's algorithms): what the gateway's time stamps and the journal's records are read and
// written with.

#include <cstdint>

namespace velmir {

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);

}  // namespace velmir
