// The inner loops of the motion detector: one row of samples against the
// reference row and a row of per-byte thresholds, and the vertical mean of
// the noise pre-pass. Kept apart so the vector code can be checked against
// the plain loops on any width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvid::orvex::motion {

// The implementations of CompareRow. The widest the machine runs is chosen
// once; the tests run each one that is available.
enum class TRowKernel { Scalar, Sse2, Avx2 };
bool RowKernelAvailable(TRowKernel Kernel);

// Compares Count samples of SampleBytes bytes (1, 3 or 4) of Current with
// Reference: a sample has changed when for any of its bytes
// |Current - Reference| > Threshold (a threshold of 255 is never exceeded).
// Returns the number of changed samples. When NewReference is given (it may
// be Reference itself), Current is copied into it on the way. Current must
// not overlap Reference or NewReference. Vectorised where the machine can.
std::uint64_t CompareRow(const std::uint8_t* Current, const std::uint8_t* Reference,
                         const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                         std::uint8_t* NewReference);

// CompareRow with a given implementation, which must be available.
std::uint64_t CompareRowWith(TRowKernel Kernel, const std::uint8_t* Current, const std::uint8_t* Reference,
                             const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                             std::uint8_t* NewReference);

// The same one sample at a time; when ChangedFlags is given, it receives 1 for
// each changed sample and 0 for the others.
std::uint64_t CompareRowScalar(const std::uint8_t* Current, const std::uint8_t* Reference,
                               const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                               std::uint8_t* NewReference, std::uint8_t* ChangedFlags);

// Out[i] = (Up[i] + Middle[i] + Down[i]) / 3 for Count bytes, rounded down.
void VerticalMean(const std::uint8_t* Up, const std::uint8_t* Middle, const std::uint8_t* Down,
                  std::uint8_t* Out, std::size_t Count);

} // namespace quorvid::orvex::motion
