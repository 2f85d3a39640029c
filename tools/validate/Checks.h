// The checks of the battery, grouped by what they exercise. Each drives the
// module through its binary interface only.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Check.h"
#include "Rig.h"
#include "SeChecks.h"

namespace validate {

// A generator for one check, seeded from the run's seed and the check's salt,
// so that every check replays alone with the same seed.
std::mt19937_64 randomFor(const CheckContext& context, std::uint64_t salt);

// The output of a fresh instance opened at `rate` for `inputs`, rendered in
// blocks of 512 with the given events: what every variation is compared with.
std::vector<float> referenceRender(const harness::ModuleLibrary& library, const Inputs& inputs, std::size_t frames,
                                   const std::vector<TimedEvent>& events = {}, float rate = 44100.0f);

// "first difference at sample N" for a reason text.
std::string differenceText(const std::vector<float>& expected, const std::vector<float>& actual);

// The text of the base's report of a failed check.
std::string assertionText(const se::CheckPoint& point);

Outcome checkRecord(CheckContext&);
Outcome checkModuleDescription(CheckContext&);
Outcome checkPinDescriptions(CheckContext&);
Outcome checkIndependentInstances(CheckContext&);

Outcome checkUnopenedLifecycle(CheckContext&);
Outcome checkOpenedLifecycle(CheckContext&);
Outcome checkInterleavedLifecycle(CheckContext&);
Outcome checkHostCalls(CheckContext&);
Outcome checkUnusualHosts(CheckContext&);

Outcome checkSoundingRates(CheckContext&);
Outcome checkSilentRates(CheckContext&);
Outcome checkRateAfterOpen(CheckContext&);

Outcome checkBlockSizes(CheckContext&);
Outcome checkRandomBlocks(CheckContext&);
Outcome checkInvalidFrameCounts(CheckContext&);

Outcome checkDenseEvents(CheckContext&);
Outcome checkEventEdges(CheckContext&);
Outcome checkStaleEvents(CheckContext&);
Outcome checkUnknownEvents(CheckContext&);
Outcome checkPinIdsOutOfRange(CheckContext&);
Outcome checkManyEvents(CheckContext&);
Outcome checkResync(CheckContext&);
Outcome checkClockWrap(CheckContext&);

Outcome checkAirInValues(CheckContext&);
Outcome checkModulation1Values(CheckContext&);
Outcome checkModulation2Values(CheckContext&);
Outcome checkLpCutoffValues(CheckContext&);
Outcome checkAliasedBuffers(CheckContext&);
Outcome checkSettingValues(CheckContext&);
Outcome checkLoopGain(CheckContext&);

Outcome checkControlWords(CheckContext&);
Outcome checkParallelThreads(CheckContext&);
Outcome checkReproducible(CheckContext&);
Outcome checkDenormalCost(CheckContext&);

}  // namespace validate
