// The constants of a frame, shared by the reference loop and the fast loop.
#pragma once

constexpr float kLineSeconds = 10.0f;  // also the gain of "Air In" and both modulations
constexpr float kCutoffScale = 10000.0f;
constexpr long double kOutputGain = 0.1L;  // the extended value nearest 0.1
