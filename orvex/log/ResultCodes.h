// Results of media-graph operations as the capture component passes them on:
// the crossbar walk, the pin searches and the reports take a result code
// whose high bit marks a failure. Only the three values those routines give
// exist here; everything else returns a bool.
#pragma once

#include <cstdint>

namespace quorvid::orvex {

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1; // a success that found nothing further to do
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

inline constexpr bool Succeeded(HRESULT Result)
{
    return Result >= 0;
}
inline constexpr bool Failed(HRESULT Result)
{
    return Result < 0;
}

} // namespace quorvid::orvex
