// The inner loop of the motion detector: one row of samples against the
// reference row and a row of per-byte thresholds. Kept apart so the vector
// code can be checked against the plain loop on any width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvid::orvex::motion {

// Compares Count samples of SampleBytes bytes (1, 3 or 4) of Current with
// Reference: a sample has changed when for any of its bytes
// |Current - Reference| > Threshold (a threshold of 255 is never exceeded).
// Copies Current over Reference and returns the number of changed samples.
// Current and Reference must not overlap. Vectorised where the machine can.
std::uint64_t CompareRow(const std::uint8_t* Current, std::uint8_t* Reference, const std::uint8_t* Threshold,
                         std::size_t Count, int SampleBytes);

// The same one sample at a time; when ChangedFlags is given, it receives 1 for
// each changed sample and 0 for the others.
std::uint64_t CompareRowScalar(const std::uint8_t* Current, std::uint8_t* Reference,
                               const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                               std::uint8_t* ChangedFlags);

} // namespace quorvid::orvex::motion
