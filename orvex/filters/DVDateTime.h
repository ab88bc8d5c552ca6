// The engine's check of a DV recording date and time as the grabber decodes it
// (two-digit year, no range checks of its own).
#pragma once

#include "orvex/filters/Torvex.h"

namespace quorvid::orvex::filters {

// Keeps the record only when it names a real moment: the two-digit year read
// as 2000-2069 for 00-69 and 1970-1999 for 70-99 (the record then carries the
// four-digit year), month 1-12, a day of that month (29 February only in leap
// years), hour 0-23, minute and second 0-59. Anything else, a record not marked
// valid included, is zeroed (Valid 0) and false returned.
bool ValidateDVDateTime(TorvexDVDateTime& Record);

// Days of Month (1-12) in Year; 0 for another month.
int DaysInMonth(int Year, int Month);

} // namespace quorvid::orvex::filters
