/*
 * Checks a DV date and time as the grabber decodes it, zeroing a record that names no real moment
 * and widening a valid record's two-digit year.
 */
#include "orvex/filters/DVDateTime.h"

namespace quorvid::orvex::filters {

int DaysInMonth(int Year, int Month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Month < 1 || Month > 12)
        return 0;
    // Gregorian rule; among the reachable years 1970-2069, 2000 counts as a leap year.
    const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    return Month == 2 && Leap ? 29 : kDays[Month - 1];
}

bool ValidateDVDateTime(TorvexDVDateTime& Record)
{
    const TorvexDVDateTime R = Record;
    // Only the low byte is tested, so a Valid of 0x101 also counts as marked.
    const bool Marked = (R.Valid & 0xFF) == 1;
    const bool TwoDigits = R.Year >= 0 && R.Year <= 99;
    // Two-digit years split at 70: 69 becomes 2069 and 70 becomes 1970.
    const int Year = R.Year < 70 ? 2000 + R.Year : 1900 + R.Year;
    const bool Ok = Marked && TwoDigits && R.Month >= 1 && R.Month <= 12 && R.Day >= 1 &&
                    R.Day <= DaysInMonth(Year, R.Month) && R.Hour >= 0 && R.Hour < 24 && R.Minute >= 0 &&
                    R.Minute < 60 && R.Second >= 0 && R.Second < 60;
    if (!Ok) {
        Record = TorvexDVDateTime{};
        return false;
    }
    Record.Valid = 1;
    Record.Year = Year;
    return true;
}

} // namespace quorvid::orvex::filters
