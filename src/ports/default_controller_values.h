#pragma once

#include <array>
#include <cstdint>

namespace tremolynx {

// The value each controller has on a freshly opened output device, as far as this system is
// concerned: what ResetControllers restores. Sustain (64) is 0.
inline constexpr std::array<int32_t, 128> kDefaultControllerValues = [] {
  std::array<int32_t, 128> values{};
  values[7] = 90;    // channel volume
  values[10] = 64;   // pan
  values[11] = 127;  // expression
  values[91] = 40;   // effects depth 1
  return values;
}();

inline constexpr uint8_t kSustainController = 64;

}  // namespace tremolynx
