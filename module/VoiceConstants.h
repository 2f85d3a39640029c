// The constants of a frame, shared by the reference loop and the fast loop.
#pragma once

#include "VoiceVocabulary.h"

constexpr float kLineSeconds = static_cast<float>(voice::kStreamScale);  // also the gain of "Air In" and both modulations
constexpr float kCutoffScale = static_cast<float>(voice::kCutoffScale);
static_assert(kLineSeconds == 10.0f && kCutoffScale == 10000.0f);
constexpr long double kOutputGain = 0.1L;  // the extended value nearest 0.1
