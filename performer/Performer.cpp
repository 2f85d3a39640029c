#include "Performer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace performer {

namespace {


double centsOf(double frequency)
{
    return 1200.0 * std::log2(frequency / voice::kReferenceHz);
}

double frequencyOf(double cents)
{
    return voice::kReferenceHz * std::exp2(cents / 1200.0);
}

// Floor rather than truncation keeps the result in [0, 1) for negative input too: -0.25 gives
// 0.75.
double fraction(double x)
{
    return x - std::floor(x);
}

// Whole cycles are dropped before the multiplication, so the argument stays below one turn and a
// long note's vibrato loses no precision inside the sine.
double sine(double cycles)
{
    return std::sin(2.0 * std::numbers::pi * fraction(cycles));
}

bool sameTuning(const VoiceTuning& a, const VoiceTuning& b)
{
    return a.sampleRate == b.sampleRate && a.lpCutoffHz == b.lpCutoffHz && a.hpCutoffHz == b.hpCutoffHz &&
           a.pitchCorrection == b.pitchCorrection;
}

// A line set to d in (k - 1, k] reads like a delay of about 2k - d: a blend of two
// settings on either side of a whole frame would read up to two frames long on its way.
bool sameWholeFrame(float a, float b)
{
    // Ceil matches intervals closed at the top: 41.2 and 42.0 both give 42 and may be blended,
    // while 42.0 and 42.1 give 42 and 43 and may not.
    return std::ceil(a) == std::ceil(b);
}

// The raised cosine from 0 to 1 as x goes from 0 to 1.
double easing(double x)
{
    return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

// The tuned range at `sampleRate`; at a rate not measured, that of the nearest measured rate.
TunedRange rangeAt(double sampleRate)
{
    if (const auto range = tunedRange(sampleRate)) {
        return *range;
    }
    // Needs at least one measured range. The strict comparison below leaves the earlier entry in
    // place when two rates are equally near.
    TunedRange nearest = measuredRanges().front();
    for (const TunedRange& range : measuredRanges()) {
        if (std::fabs(range.sampleRate - sampleRate) < std::fabs(nearest.sampleRate - sampleRate)) {
            nearest = range;
        }
    }
    return nearest;
}

}  // namespace

double airInForBreath(double breath)
{
    if (!(breath > 0.0)) {
        return 0.0;
    }
    return kQuietAir + (kFullAir - kQuietAir) * std::min(breath, 1.0);
}

double topCutoffFor(double frequency)
{
    return voice::lpCutoffStream(kTopCutoffPerHz * frequency);
}

double loudnessForVelocity(double touch)
{
    return touch > 0.0 ? std::pow(10.0, -kDynamicRangeDb * (1.0 - std::min(touch, 1.0)) / 20.0) : 0.0;
}

double loudnessForLevel(double level)
{
    return level > 0.0 ? loudnessForVelocity(level) * std::min(1.0, level / kFadeLevel) : 0.0;
}

// Starts from the present value, so replacing a ramp that is still running causes no jump. Zero
// frames means the value changes at once.
void Performer::Ramp::to(double newTarget, std::uint64_t frames)
{
    target = newTarget;
    if (frames == 0) {
        value = newTarget;
        framesLeft = 0;
        return;
    }
    step = (newTarget - value) / static_cast<double>(frames);
    framesLeft = frames;
}

double Performer::Ramp::next()
{
    if (framesLeft > 0) {
        --framesLeft;
        // The last step assigns the target itself, so rounding in the repeated additions cannot
        // leave a residue. From 0 to 1 in four frames the results are 0.25, 0.5, 0.75 and exactly
        // 1; startNote's comparison with 0.0 relies on this.
        value = framesLeft > 0 ? value + step : target;
    }
    return value;
}

Performer::Performer(const PerformerConfig& given)
    : config(given),
      pitchRange(rangeAt(given.sampleRate))
{
    for (const ControlInfo& info : controlTable()) {
        controls[static_cast<std::size_t>(info.id)] = info.defaultValue;
    }
    keyPressure.fill(-1.0);
    resetBendRanges();
    tuning.sampleRate = config.sampleRate;
    tuning.hpCutoffHz = config.hpCutoffHz;
    tuning.pitchCorrection = config.pitchCorrection;
    noteCents = glideFromCents = centsOf(config.restFrequency);
    lpCutoff = config.lpCutoff;
    openCutoff();
    cutoffRamp.to(noteCutoff, 0);
    retune(true);
    lastStreams = streamsTo;
}

// Negative durations count as zero and the rest round to the nearest frame: 0.01 s at 44100 Hz is
// 441 frames.
std::uint64_t Performer::framesOf(double seconds) const
{
    return static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * config.sampleRate));
}

double Performer::pitchCentsAt(std::uint64_t frame) const
{
    const std::uint64_t sinceStart = frame - noteStartFrame;
    double cents = noteCents;
    if (sinceStart < glideFrames) {
        cents = glideFromCents +
                (noteCents - glideFromCents) * static_cast<double>(sinceStart) / static_cast<double>(glideFrames);
    }
    const double seconds = static_cast<double>(sinceStart) / config.sampleRate;
    if (noteExpression.bendPoints > 0) {
        const BendPoint* points = noteExpression.bend.data();
        const std::uint32_t count = noteExpression.bendPoints;
        double bend = points[count - 1].cents;
        if (seconds <= points[0].seconds) {
            bend = points[0].cents;
        } else {
            for (std::uint32_t i = 1; i < count; ++i) {
                if (seconds < points[i].seconds) {
                    const BendPoint& a = points[i - 1];
                    const BendPoint& b = points[i];
                    bend = a.cents + (b.cents - a.cents) * (seconds - a.seconds) / (b.seconds - a.seconds);
                    break;
                }
            }
        }
        cents += bend;
    }
    const Vibrato& vibrato = noteExpression.vibrato;
    const std::uint64_t vibratoStart = framesOf(vibrato.delaySeconds);
    if (vibrato.depthCents != 0.0 && sinceStart >= vibratoStart) {
        cents += vibrato.depthCents *
                 sine(vibrato.rateHz * static_cast<double>(sinceStart - vibratoStart) / config.sampleRate);
    }
    const double wheelDepth = value(Control::ModWheel) * kModWheelVibratoCents + extraVibratoCents;
    if (wheelDepth > 0.0) {
        cents += wheelDepth * wheelVibratoShare(frame) * sine(wheelPhase);
    }
    return cents + wheelCents;
}

void Performer::retune(bool jump)
{
    const double wanted = frequencyOf(pitchCentsAt(position));
    const double frequency = std::clamp(wanted, pitchRange.lowestHz, pitchRange.highestHz);
    // A hundredth of a cent is rounding (a key at an end, its cents and back), not a bend past it.
    const double slack = std::exp2(0.01 / 1200.0);
    if ((wanted > frequency * slack || wanted < frequency / slack) && noteSounding && !clampNoted) {
        clampNoted = true;
        if (clampCount < kMaxPitchClamps) {
            clamps[clampCount++] = {position, currentKey, wanted, frequency};
        }
    }
    const double jetRatio = value(Control::Register);
    if (frequency != tunedFrequency || !sameTuning(tuning, tunedWith) || jetRatio != tunedRegister) {
        if (jump || !sameTuning(tuning, tunedWith)) {
            bore = {};  // only a moving pitch holds its bore frame
        }
        if (jetRatio > tunedRegister && noteSounding) {
            startRegisterDrop(frequency);
        }
        tunedStreams = delayStreamsFor(frequency, tuning, bore);
        if (jetRatio != 1.0) {
            tunedStreams.modulation2 = static_cast<float>(tunedStreams.modulation2 * jetRatio);
        }
        tunedFrequency = frequency;
        tunedWith = tuning;
        tunedRegister = jetRatio;
    }
    if (jump) {
        streamsFrom = tunedStreams;
    } else {
        streamsFrom = streamsTo;
        periodStart = position;
    }
    streamsTo = tunedStreams;
    // A stream whose two ends are set in different whole-frame intervals takes its new
    // value at once; within one interval the read's delay moves monotonically between them.
    if (streamsFrom.modulation1 == streamsTo.modulation1 && streamsFrom.modulation2 == streamsTo.modulation2) {
        return;
    }
    const LineSettings from = lineSettingsOf(streamsFrom, tuning);
    const LineSettings to = lineSettingsOf(streamsTo, tuning);
    if (!sameWholeFrame(from.bore, to.bore)) {
        streamsFrom.modulation1 = streamsTo.modulation1;
    }
    if (!sameWholeFrame(from.jet, to.jet)) {
        streamsFrom.modulation2 = streamsTo.modulation2;
    }
}

void Performer::render(std::uint32_t frames, const StreamBuffers& out)
{
    std::uint32_t written = 0;
    while (written < frames) {
        if (position == nextControlFrame) {
            const double breathVibrato = value(Control::BreathVibrato);
            if (value(Control::ModWheel) > 0.0 || extraVibratoCents > 0.0 || breathVibrato > 0.0) {
                wheelPhase = fraction(wheelPhase + value(Control::VibratoRate) * kControlFrames / config.sampleRate);
            }
            breathWobbleFrom = breathWobbleTo;
            breathWobbleTo = breathVibrato > 0.0 ? 1.0 + breathVibrato * kBreathVibratoShare * sine(wheelPhase) : 1.0;
            retune(false);
            nextControlFrame += kControlFrames;
        }
        const auto run =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - written, nextControlFrame - position));
        for (std::uint32_t k = 0; k < run; ++k) {
            const std::uint32_t i = written + k;
            // From the last control point's streams to this one's, reached at the period's last frame.
            const std::uint64_t frame = position + k;
            const double along = static_cast<double>(frame - periodStart + 1) / kControlFrames;
            DelayStreams streams{
                static_cast<float>(streamsFrom.modulation1 +
                                   (static_cast<double>(streamsTo.modulation1) - streamsFrom.modulation1) * along),
                static_cast<float>(streamsFrom.modulation2 +
                                   (static_cast<double>(streamsTo.modulation2) - streamsFrom.modulation2) * along)};
            if (frame - changeStart < changeFrames) {
                streams = changing(streams, frame);
            }
            lastStreams = streams;
            if (out.modulation1) {
                out.modulation1[i] = streams.modulation1;
            }
            if (out.modulation2) {
                out.modulation2[i] = streams.modulation2;
            }
            if (attackPending && gainRamp.framesLeft == 0 && frame >= tongueEnd) {
                attackPending = false;
                startAttack(frame);
            }
            if (onsetPending && airRamp.framesLeft == 0) {
                onsetPending = false;
                airRamp.to(heldAir, framesOf(kAttackSeconds) - framesOf(kOnsetSeconds));
            }
            double air = airRamp.next();
            if (breathWobbleFrom != 1.0 || breathWobbleTo != 1.0) {
                air = wobbledAir(air, breathWobbleFrom + (breathWobbleTo - breathWobbleFrom) * along);
            }
            if (frame - burstStart < burstFrames) {
                air += kBurstAir * sine(static_cast<double>(frame - burstStart) * burstHz / config.sampleRate);
            }
            if (frame - burstStart < noiseFrames) {
                const double fade = 1.0 - static_cast<double>(frame - burstStart) / static_cast<double>(noiseFrames);
                air += kBreathNoiseAir * fade * breathNoise();
            }
            if (dipping && frame >= dipEnd) {
                dipping = false;
                cutoffRamp.to(noteCutoff, framesOf(kCutoffSeconds));
            }
            const double cutoff = cutoffRamp.next();
            const double gain = gainRamp.next();
            if (out.airIn) {
                out.airIn[i] = static_cast<float>(air);
            }
            if (out.lpCutoff) {
                out.lpCutoff[i] = static_cast<float>(cutoff);
            }
            if (out.gain) {
                out.gain[i] = static_cast<float>(gain);
            }
        }
        written += run;
        position += run;
    }
}

// Where each line reads at `frame` of a note change: from where it read when the
// change began to where `target` reads, along a raised cosine.
DelayStreams Performer::changing(DelayStreams target, std::uint64_t frame) const
{
    const double w = easing(static_cast<double>(frame - changeStart + 1) / static_cast<double>(changeFrames));
    const LineSettings to = lineSettingsOf(target, tuning);
    const double step = settingStep(config.sampleRate);
    // A setting just above a whole frame k - 1 reads near k + 1; should it round onto
    // k - 1 it would read two frames short, so the read takes the setting k + 1.
    const auto settingFor = [step](double read) {
        const double setting = readSettingFor(read);
        const double whole = std::floor(read);
        return static_cast<float>(setting != whole && setting < whole - 1.0 + step ? whole + 1.0 : setting);
    };
    const double boreRead = boreReadFrom + (readDelayOf(to.bore) - boreReadFrom) * w;
    const double jetRead = jetReadFrom + (readDelayOf(to.jet) - jetReadFrom) * w;
    return streamsForSettings({settingFor(boreRead), settingFor(jetRead)}, tuning);
}

void Performer::startChange(double fromCents)
{
    const LineSettings from = lineSettingsOf(lastStreams, tuning);
    boreReadFrom = readDelayOf(from.bore);
    jetReadFrom = readDelayOf(from.jet);
    const bool leap = fromCents - noteCents > kLeapDipCents;
    changeStart = position;
    // The old register dies by so much a pass of the loop: a low note's takes longer,
    // and the lowest land only when the lines sweep for a period of the new note.
    const double period = 1.0 / frequencyOf(noteCents);
    changeFrames = framesOf(leap ? std::max(kChangeSeconds, period) : kChangeSeconds);
    dipping = true;
    const double dipSeconds = std::max(kLeapDipSeconds, kLeapDipCycles * period);
    dipEnd = position + framesOf(leap ? dipSeconds : kChangeSeconds);
    // A step, or a leap up whose lines' reads move little (the two periods within
    // kGentleLeapSeconds), darkens no further than a high note needs to speak: fully
    // darkened, a note from F6 up dies and is heard again only some 40 ms on. A leap up
    // from further down darkens fully, or its sweep would click, but only while the reads
    // move fastest: opening again from kLeapUpDipSeconds on, the new note never dies.
    const bool gentle = std::fabs(fromCents - noteCents) <= kLeapDipCents ||
                        (noteCents > fromCents && 1.0 / frequencyOf(fromCents) - period <= kGentleLeapSeconds);
    if (!gentle && noteCents > fromCents) {
        dipEnd = position + framesOf(kLeapUpDipSeconds);
    }
    const double darkened = std::max(noteCutoff * kChangeDarken,
                                     gentle ? std::min(noteCutoff, topCutoffFor(frequencyOf(noteCents))) : 0.0);
    cutoffRamp.to(leap ? std::min(noteCutoff, voice::lpCutoffStream(frequencyOf(noteCents))) : darkened,
                  framesOf(kCutoffSeconds));
}

// The jet lengthens back toward a lower register: the cutoff closes on the note as for
// a leap down, or the voice, at a rate that holds the upper register well, stays in it.
void Performer::startRegisterDrop(double frequency)
{
    dipping = true;
    dipEnd = position + framesOf(kRegisterDropSeconds);
    cutoffRamp.to(std::min(noteCutoff, voice::lpCutoffStream(frequency)), framesOf(kCutoffSeconds));
}

void Performer::startPitch(double frequency, const NoteExpression& expression, bool slide, const double* from)
{
    const double fromCents = from ? *from : pitchCentsAt(position) - wheelCents;
    noteExpression = expression;
    noteExpression.bendPoints = std::min(noteExpression.bendPoints, kMaxBendPoints);
    noteCents = centsOf(frequency);
    openCutoff();
    glideFromCents = slide ? fromCents : noteCents;
    noteStartFrame = position;
    clampNoted = false;
    glideFrames = slide ? framesOf(expression.glideSeconds) : 0;
    if (glideFrames == 0) {
        retune(true);
    }
}

// The key table or the reference moved: the sounding key takes its new pitch at the next control point.
void Performer::followKeyTable()
{
    const double frequency = currentKey >= 0 ? keyHz(currentKey) : 0.0;
    if (!(frequency >= pitchRange.lowestHz && frequency <= pitchRange.highestHz)) {
        return;  // unmapped or out of range now: the pitch stays
    }
    const double cents = centsOf(frequency);
    if (position - noteStartFrame >= glideFrames) {
        glideFromCents = cents;
    }
    noteCents = cents;
}

// A note from this frame: legato keeps the breath; otherwise an attack, tongued when
// the voice still sounds. A pitch change while it sounds sweeps the lines' reads.
void Performer::startNote(int key, bool legato, double tongueLead)
{
    const bool sounding = gainRamp.value > 0.0 || airRamp.value > 0.0;
    const double fromCents = pitchCentsAt(position) - wheelCents;
    // A repeated key keeps its pitch: nothing to sweep. A repeat tongued at its note-on
    // still darkens, which lengthens its short dip as the tone fades; one tongued ahead
    // dips long enough without, and darkened its tone would regrow slowly after the dip.
    const bool sweep = key != currentKey || (!legato && tongueLead == 0.0);
    currentKey = key;
    noteSounding = true;
    released = false;
    if (!legato) {
        attackFrame = position;
    }
    // Portamento glides into every note, or (fingered) into overlapping ones; CC84 names where from.
    const bool glide = glideSourceKey >= 0 || (on(Control::Portamento) && (legato || !on(Control::FingeredPortamento)));
    NoteExpression expression{};
    expression.glideSeconds = glide ? value(Control::PortamentoTime) : 0.0;
    if (nextExpressed) {
        expression = nextExpression;
        nextExpressed = false;
    }
    const double sourceCents = glideSourceKey >= 0 ? centsOf(keyHz(glideSourceKey)) : 0.0;
    startPitch(keyHz(key), expression, legato || glide || expression.glideSeconds > 0.0,
               glideSourceKey >= 0 ? &sourceCents : nullptr);
    glideSourceKey = -1;
    if (sounding && glideFrames == 0 && sweep) {
        startChange(legato ? fromCents : noteCents);
    }
    attackPending = false;
    if (legato) {
        // A level falling at a pitch change falls ahead of the sweep: the old note's level
        // at the new note's higher pitch would bend the wave sharply.
        measureLevel();
        updateBreath(sounding && sweep && noteGain < gainRamp.value ? kChangeFallSeconds : kLevelSeconds);
    } else if (!sounding) {
        measureLevel();
        startAttack(position);
    } else {
        measureLevel();
        attackPending = true;
        gainRamp.to(std::min(gainRamp.value, noteGain) * kTongueDip, framesOf(kTongueSeconds));
        tongueEnd = position + framesOf(tongueLead > 0.0 ? tongueLead : tongueSeconds(frequencyOf(noteCents)));
    }
}

void Performer::startAttack(std::uint64_t frame)
{
    onsetPending = heldAir > 0.0;
    if (!onsetPending) {
        return;  // no breath yet: the note waits for one
    }
    airRamp.to(kKickAir, framesOf(kOnsetSeconds));
    burstHz = frequencyOf(noteCents);
    burstStart = frame;
    burstFrames = framesOf(kBurstCycles / burstHz);
    // From silence only: a tongued note's dip already marks its start.
    noiseFrames = gainRamp.value == 0.0 ? framesOf(kBreathNoiseSeconds) : 0;
    noiseState = kNoiseSeed;
    const double soft = 1.0 - std::clamp(noteVelocity, 1, 127) / 127.0;
    gainRamp.to(noteGain,
                framesOf(kHardAttackSeconds + (kSoftAttackSeconds - kHardAttackSeconds) * soft));
}

// White noise in -1..1 from a 32-bit linear congruence, its top bits.
double Performer::breathNoise()
{
    noiseState = noiseState * 1664525u + 1013904223u;
    return static_cast<double>(noiseState >> 8) / 8388607.5 - 1.0;
}

void Performer::releaseNote()
{
    noteSounding = false;
    attackPending = false;
    released = true;
    // noteOn measures the legato gap from this frame, which is why a note starting shortly after
    // the release can still be slurred.
    lastReleaseFrame = position;
    updateBreath(kReleaseSeconds);
}

void Performer::measureLevel()
{
    const double expression = static_cast<BreathSource>(value(Control::BreathSource)) == BreathSource::Cc11
                                  ? 1.0
                                  : value(Control::Expression);
    const double touch = noteSounding && gateOpen ? noteVelocity / 127.0 : 0.0;
    const double breath = breathCurve(breathInput()) * expression;
    noteLevel = touch * breath;
    heldAir = airInForBreath(noteLevel);
    // Velocity and breath each take their share of the loudness in decibels, so a breath
    // controller spans its whole range at any velocity (as a product of levels, breath
    // 0.2 to 1 played only 14 dB apart at velocity 64).
    noteGain = loudnessForVelocity(touch) * loudnessForLevel(breath);
}

void Performer::updateBreath(double seconds)
{
    measureLevel();
    if (attackPending) {
        return;  // the attack takes the level it finds when it starts
    }
    const double gain = noteGain;
    if (gain != gainRamp.target || gainRamp.framesLeft > 0) {
        gainRamp.to(gain, framesOf(seconds));
    }
    if (heldAir == 0.0) {
        onsetPending = false;
    } else if (onsetPending) {
        return;  // the onset settles on the new value when it ends
    }
    if (heldAir != airRamp.target || airRamp.framesLeft > 0) {
        airRamp.to(heldAir, framesOf(seconds));
    }
}

// Closing the gap preserves the order of pressing, which fallBack needs to find the latest key. A
// key that is not held changes nothing.
void Performer::removeHeld(int key)
{
    const auto end = held.begin() + heldCount;
    const auto at = std::find(held.begin(), end, static_cast<std::uint8_t>(key));
    if (at != end) {
        std::copy(at + 1, end, at);
        --heldCount;
    }
}

void Performer::noteOn(int key, int velocity, int channel)
{
    const double tongueLead = std::exchange(nextTongueSeconds, 0.0);
    if (key < 0 || key > 127) {
        return;
    }
    if (velocity <= 0) {
        noteOff(key);
        return;
    }
    const double frequency = keyHz(key);
    if (!(frequency >= pitchRange.lowestHz && frequency <= pitchRange.highestHz)) {
        return;  // unmapped (NaN) or outside the tuned range
    }
    // A key struck again while down: a note-off for it on this frame ends the earlier strike.
    const bool wasDown = std::find(held.begin(), held.begin() + heldCount, static_cast<std::uint8_t>(key)) !=
                         held.begin() + heldCount;
    restruckKey = wasDown ? key : -1;
    restruckFrame = position;
    removeHeld(key);
    held[heldCount++] = static_cast<std::uint8_t>(key);
    keyChannel[static_cast<std::size_t>(key)] = static_cast<std::uint8_t>(channel & 15);
    // Legato by the gap since the last note ended, whatever order a reader gave the two events.
    const bool legato = slurs(key == currentKey) &&
                        (noteSounding || (released && position - lastReleaseFrame <= framesOf(value(Control::LegatoGap))));
    noteVelocity = std::min(velocity, 127);
    notePressed(key, channel);
    startNote(key, legato, tongueLead);
}

void Performer::noteOff(int key)
{
    if (key < 0 || key > 127) {
        return;
    }
    // A file or host may hand a repeat's new note-on before the old note's note-off on
    // the same frame: that note-off ends the note before, and the new one sounds on.
    if (key == restruckKey && position == restruckFrame) {
        restruckKey = -1;
        return;
    }
    removeHeld(key);
    if (key == currentKey && noteSounding && !on(Control::Hold)) {
        fallBack();
    }
}

// The sounding key is no longer down: the latest key still down sounds legato, else the note ends.
void Performer::fallBack()
{
    if (heldCount > 0) {
        const int key = held[heldCount - 1];
        notePressed(key, keyChannel[static_cast<std::size_t>(key)]);
        startNote(key, slurs(false));
    } else {
        releaseNote();
    }
}

// The same key again is a new, tongued note unless the player asks for legato on repeats too.
bool Performer::slurs(bool repeat) const
{
    const auto mode = static_cast<LegatoMode>(value(Control::Legato));
    return legatoPedal || (repeat ? mode == LegatoMode::Repeats : mode != LegatoMode::Off);
}

void Performer::expressNextNote(const NoteExpression& expression)
{
    nextExpression = expression;
    nextExpressed = true;
}

void Performer::playPitch(double frequency, const NoteExpression& expression)
{
    const double fromCents = pitchCentsAt(position) - wheelCents;
    startPitch(frequency, expression, true);
    if (glideFrames == 0 && noteCents != fromCents) {
        startChange(fromCents);
    }
}

void Performer::setLpCutoff(float value)
{
    lpCutoff = value;
    openCutoff();
}

void Performer::setCutoffGiven(bool given)
{
    if (given != cutoffGiven) {
        cutoffGiven = given;
        openCutoff();
    }
}

// The note's cutoff: the player's, opened for a top note that would not speak under it.
void Performer::openCutoff()
{
    const double top = cutoffGiven ? 0.0 : std::min(kTopCutoff, topCutoffFor(frequencyOf(noteCents)));
    noteCutoff = std::max(static_cast<double>(lpCutoff), top);
    if (!dipping && noteCutoff != cutoffRamp.target) {
        cutoffRamp.to(noteCutoff, framesOf(kCutoffSeconds));
    }
    tuning.lpCutoffHz = noteCutoff * voice::kCutoffScale;
}

void Performer::setSetting(Setting setting, float value)
{
    if (setting == Setting::HpCutoff) {
        tuning.hpCutoffHz = value;
    } else if (setting == Setting::PitchCorrection) {
        tuning.pitchCorrection = value;
    }
    // One change per setting and frame. When the list is full, the oldest change that a
    // later change of the same setting overrides gives way, so every final value arrives.
    for (std::uint32_t i = changeCount; i-- > 0 && changes[i].frame == position;) {
        if (changes[i].setting == setting) {
            changes[i].value = value;
            return;
        }
    }
    // The append below needs a free slot. When the list has more slots than there are settings,
    // two entries must share one, and removing the older keeps the frames in ascending order.
    if (changeCount == kMaxSettingChanges) {
        const auto end = changes.begin() + changeCount;
        for (auto it = changes.begin(); it != end; ++it) {
            const Setting s = it->setting;
            if (std::any_of(it + 1, end, [s](const SettingChange& c) { return c.setting == s; })) {
                std::copy(it + 1, end, it);
                --changeCount;
                break;
            }
        }
    }
    changes[changeCount++] = {position, setting, value};
}

}  // namespace performer
