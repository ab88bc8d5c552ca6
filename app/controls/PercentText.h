#pragma once
// The percentage labels beside the dialogs' sliders. Two formulas are in use:
// the device settings dialog rounds (halves to even), the other dialogs
// truncate toward zero. A slider whose range is empty shows "0%".

#include <string>

namespace quorvid::app {

// position / (max - min) * 100, to the nearest integer, halves to even.
std::string SliderPercentRounded(int position, int min, int max);
// value * 100 div (max - min), truncating toward zero.
std::string SliderPercentTruncated(int value, int min, int max);

} // namespace quorvid::app
