// The performer's controllers: MIDI messages, the control table's controls, the
// channels' wheels, registered parameters and pressures, the breath sources and
// curve, and the key table.
#include <algorithm>
#include <cmath>

#include "MidiTuning.h"
#include "Performer.h"

namespace performer {

namespace {

constexpr int kWheelCentre = 8192;
// With both halves of the parameter number at 127 nothing is selected; dataEntry then returns
// early, because its check on the coarse half accepts only 0.
constexpr int kRpnNull = 127;
constexpr int kMasterChannel = 0;

double controllerLevel(int value)
{
    return std::clamp(value, 0, 127) / 127.0;
}

// The bend range is semitones plus hundredths, scaled by the wheel's offset from centre. With a
// range of 2 semitones and 0 cents, wheel 16383 gives 8191 / 8191 * 2 * 100 = 200 cents and wheel
// 0 gives -200.
double wheelCentsOf(int wheel, int bendSemitones, int bendCents)
{
    const int offset = wheel - kWheelCentre;
    // The wheel has 8191 steps above centre and 8192 below, so each side needs its own divisor to
    // reach the full range exactly.
    const double span = offset >= 0 ? 8191.0 : 8192.0;
    return offset / span * (bendSemitones + bendCents / 100.0) * 100.0;
}

}  // namespace

void Performer::midiMessage(const std::uint8_t* bytes, std::uint32_t size)
{
    if (size >= 1 && bytes[0] == 0xF0) {
        // The message is applied to a copy, so one that ends in a fault, or is no tuning message,
        // leaves the sounding table as it was.
        KeyTable retuned = keys;
        if (const TuningSysex result = applyTuningSysex(bytes, size, retuned);
            result.tuning && result.fault == SysexFault::None) {
            setKeyTable(retuned);
        }
        return;
    }
    if (size < 2 || bytes[1] > 127 || (size >= 3 && bytes[2] > 127)) {
        return;
    }
    const int channel = bytes[0] & 0x0F;
    const int data1 = bytes[1];
    // -1 marks a missing third byte; the messages that need one are then dropped instead of acting
    // on a made-up value.
    const int data2 = size >= 3 ? bytes[2] : -1;
    switch (bytes[0] & 0xF0) {
    case 0x80: noteOff(data1); break;
    case 0x90:
        if (data2 >= 0) {
            noteOn(data1, data2, channel);
        }
        break;
    case 0xA0:
        if (data2 >= 0) {
            polyPressure(data1, data2);
        }
        break;
    case 0xB0:
        if (data2 >= 0) {
            controlChange(data1, data2, channel);
        }
        break;
    case 0xD0: channelPressure(data1, channel); break;
    case 0xE0:
        if (data2 >= 0) {
            // The low seven bits come first: data bytes 0 and 64 give 64 << 7 = 8192, the centre.
            pitchBend(data1 | data2 << 7, channel);
        }
        break;
    default: break;
    }
}

void Performer::pitchBend(int value, int channel)
{
    valuesOf(channel).wheel = std::clamp(value, 0, 16383);
    updateWheel();
}

// The wheel and tuning of the sounding note's channel; with MPE also those of the master channel.
void Performer::updateWheel()
{
    // Fine tuning spans about a semitone either way around 8192, and coarse tuning counts
    // semitones around 64: a coarse value of 65 adds 100 cents.
    const auto centsOf = [](const ChannelState& c) {
        return wheelCentsOf(c.wheel, c.bendSemitones, c.bendCents) + (c.fineTune - kWheelCentre) / 8192.0 * 100.0 +
               (c.coarseTune - 64) * 100.0;
    };
    wheelCents = centsOf(valuesOf(noteChannel));
    // A note on the master channel already has that channel's bend from the line above, so adding
    // it again would double it.
    if (on(Control::Mpe) && noteChannel != kMasterChannel) {
        wheelCents += centsOf(channels[kMasterChannel]);
    }
}

// Splits each range into whole semitones and cents, so 2.5 becomes 2 and 50. It leaves wheelCents
// alone, so a caller that wants the sounding note to follow must call updateWheel afterwards, as
// setControl does.
void Performer::resetBendRanges()
{
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const double range = on(Control::Mpe) && c != kMasterChannel ? kMpeBendSemitones : config.bendRangeSemitones;
        channels[c].bendSemitones = static_cast<int>(range);
        channels[c].bendCents = static_cast<int>(std::lround((range - std::floor(range)) * 100.0));
    }
}

// The parameter number comes from the sending channel's own state, while the value is written to
// whatever state valuesOf gives for that channel; the two need not be the same object.
void Performer::dataEntry(ChannelState& selected, int channel, bool fine, int value)
{
    ChannelState& values = valuesOf(channel);
    if (selected.rpnCoarse != 0) {
        return;  // no registered parameter selected, or one the performer has not
    }
    switch (selected.rpnFine) {
    case 0:
        if (fine) {
            values.bendCents = value;
        } else {
            values.bendSemitones = value;
            // A coarse entry clears the cents, so the fine entry has to follow it to have an
            // effect.
            values.bendCents = 0;
        }
        break;
    // The coarse byte replaces the whole value and zeroes the low seven bits; the fine byte
    // changes only those. Coarse 64 gives 8192, which is no detuning.
    case 1: values.fineTune = fine ? (values.fineTune & ~0x7F) | value : value << 7; break;
    case 2:
        if (!fine) {
            values.coarseTune = value;
        }
        break;
    default: return;
    }
    updateWheel();
}

void Performer::controlChange(int controller, int value, int channel)
{
    value = std::clamp(value, 0, 127);
    ChannelState& selected = channels[static_cast<std::size_t>(channel & 15)];
    // The control table is asked first, so a controller number listed there never reaches the
    // switch below.
    for (const ControlInfo& info : controlTable()) {
        if (info.cc == controller) {
            if (info.id == Control::Breath) {
                // Kept as the upper seven bits for a later fine breath message, which joins them
                // with its own: 127 and 127 make 16383, a level of 1.
                breathMsb = value;
            }
            setControl(info.id, controlFromCc(info, value));
            return;
        }
    }
    switch (controller) {
    case cc::kBreathFine: setControl(Control::Breath, static_cast<double>(breathMsb << 7 | value) / 16383.0); break;
    case cc::kVolume:
        volumeLevel = controllerLevel(value);
        breathMoved();
        break;
    case cc::kPortamentoSource: glideSourceKey = value; break;
    case cc::kLegatoPedal: legatoPedal = value >= 64; break;
    case cc::kRpnCoarse: selected.rpnCoarse = value; break;
    case cc::kRpnFine: selected.rpnFine = value; break;
    case cc::kNrpnCoarse:
    // Choosing a non-registered parameter deselects the registered one, so the data entry that
    // follows cannot change bend range or tuning by mistake.
    case cc::kNrpnFine: selected.rpnCoarse = selected.rpnFine = kRpnNull; break;
    case cc::kDataEntry: dataEntry(selected, channel, false, value); break;
    case cc::kDataEntryFine: dataEntry(selected, channel, true, value); break;
    case cc::kFeedbackLevel: setSetting(Setting::FeedbackLevel, static_cast<float>(controllerLevel(value))); break;
    case cc::kLpCutoff: setLpCutoff(static_cast<float>(0.1 + 0.4 * controllerLevel(value))); break;
    case cc::kHpCutoff: setSetting(Setting::HpCutoff, static_cast<float>(1.0 + 99.0 * controllerLevel(value))); break;
    case cc::kAllSoundOff:
    case cc::kAllNotesOff:
        // Emptying the held keys first means a note kept by the hold pedal finds its key gone when
        // the pedal lifts, and setControl then calls fallBack.
        heldCount = 0;
        if (controller == cc::kAllSoundOff) {
            // Written straight to the slot: setControl would run its own pedal-release branch and
            // call fallBack before the release below.
            controls[static_cast<std::size_t>(Control::Hold)] = 0.0;
        }
        if (noteSounding && !on(Control::Hold)) {
            releaseNote();
        }
        break;
    case cc::kResetControllers: resetControllers(); break;
    default: break;
    }
}

void Performer::channelPressure(int value, int channel)
{
    const double level = controllerLevel(value);
    valuesOf(channel).pressure = level;
    lastChannelPressure = level;
    // With MPE, pressure from another channel is stored but does not move the sounding note's
    // automatic level.
    if (!on(Control::Mpe) || (channel & 15) == noteChannel) {
        autoLevel = level;
    }
    breathMoved();
}

void Performer::polyPressure(int key, int value)
{
    if (key < 0 || key > 127) {
        return;
    }
    keyPressure[static_cast<std::size_t>(key)] = controllerLevel(value);
    if (key == currentKey) {
        autoLevel = keyPressure[static_cast<std::size_t>(key)];
        breathMoved();
    }
}

// A key pressed (or fallen back to): its channel sounds; its own pressure is still to come.
void Performer::notePressed(int key, int channel)
{
    // The last pressure known is carried over so that breathInput has a level until the new key
    // sends its own. A key that never sent any leaves the older carried value in place. This must
    // come before the new key's entry is cleared, since both may be the same key.
    if (currentKey >= 0 && keyPressure[static_cast<std::size_t>(currentKey)] >= 0.0) {
        carriedPolyPressure = keyPressure[static_cast<std::size_t>(currentKey)];
    }
    keyPressure[static_cast<std::size_t>(key)] = -1.0;
    if ((channel & 15) != noteChannel) {
        noteChannel = channel & 15;
        updateWheel();
    }
}

// Bend ranges and tuning are kept; only the wheel, parameter selection, pressures and performance
// controls go back. A pressure of -1 means none received, which breathInput reads as full level.
void Performer::resetControllers()
{
    for (ChannelState& c : channels) {
        c.wheel = kWheelCentre;
        c.rpnCoarse = c.rpnFine = kRpnNull;
        c.pressure = -1.0;
    }
    updateWheel();
    keyPressure.fill(-1.0);
    lastChannelPressure = carriedPolyPressure = -1.0;
    autoLevel = volumeLevel = 1.0;
    legatoPedal = false;
    setControl(Control::ModWheel, 0.0);
    setControl(Control::Breath, 1.0);
    setControl(Control::Expression, 1.0);
    setControl(Control::Hold, 0.0);
}

void Performer::setControl(Control control, double given)
{
    const ControlInfo& info = controlInfo(control);
    const double level = clampControl(info, given);
    double& slot = controls[static_cast<std::size_t>(control)];
    const double before = slot;
    // Stored before the switch, because the reactions below read the control's new value.
    slot = level;
    switch (control) {
    case Control::Breath:
        autoLevel = level;
        breathMoved();
        break;
    case Control::Expression:
    case Control::BreathSource:
    case Control::BreathCurve:
    case Control::BreathTrigger:
    case Control::BreathThreshold: breathMoved(); break;
    case Control::Hold:
        // Lifting the pedal matters only if the sounding key is no longer held; a key still down
        // keeps its note.
        if (level < 0.5 && noteSounding &&
            std::find(held.begin(), held.begin() + heldCount, currentKey) == held.begin() + heldCount) {
            fallBack();
        }
        break;
    case Control::Reference: followKeyTable(); break;
    case Control::Mpe:
        // Only a real change resets the bend ranges, so repeating the same setting does not
        // discard ranges set by data entry.
        if (level != before) {
            resetBendRanges();
            updateWheel();
        }
        break;
    default: break;  // read where they act
    }
}

void Performer::setExtraVibrato(double cents)
{
    extraVibratoCents = std::clamp(cents, 0.0, kModWheelVibratoCents);
}

void Performer::setBreathCurve(std::span<const CurvePoint> points)
{
    curvePoints = 0;
    for (const CurvePoint& p : points.first(std::min<std::size_t>(points.size(), kMaxCurvePoints))) {
        // The test is written as a negated range so that NaN fails it too. Equal inputs are
        // allowed and make a step in the curve.
        if (!(p.in >= 0.0 && p.in <= 1.0 && p.out >= 0.0 && p.out <= 1.0) ||
            (curvePoints > 0 && p.in < curve[curvePoints - 1].in)) {
            curvePoints = 0;  // not a curve: the shape stays
            break;
        }
        curve[curvePoints++] = p;
    }
    if (curvePoints == 1) {
        curvePoints = 0;
    }
    breathMoved();
}

void Performer::setKeyTable(const KeyTable& table)
{
    keys = table;
    followKeyTable();
}

double Performer::keyHz(int key) const
{
    if (key < 0 || key > 127 || !keys.mapped[static_cast<std::size_t>(key)]) {
        return std::nan("");
    }
    const double hz = keys.hz[static_cast<std::size_t>(key)];
    const double reference = value(Control::Reference);
    // The table's frequencies are taken as relative to 440: with a reference of 442, a key at 220
    // Hz sounds at 221.
    return reference == 440.0 ? hz : hz * (reference / 440.0);
}

// The breath source's level 0..1: 1 until the source has sent one.
double Performer::breathInput() const
{
    const auto orFull = [](double level) { return level >= 0.0 ? level : 1.0; };
    switch (static_cast<BreathSource>(value(Control::BreathSource))) {
    case BreathSource::Auto: return autoLevel;
    case BreathSource::Cc2: return value(Control::Breath);
    case BreathSource::Cc11: return value(Control::Expression);
    case BreathSource::Cc7: return volumeLevel;
    case BreathSource::ChannelPressure:
        return orFull(on(Control::Mpe) ? channels[static_cast<std::size_t>(noteChannel)].pressure : lastChannelPressure);
    case BreathSource::PolyPressure: {
        const double own = currentKey >= 0 ? keyPressure[static_cast<std::size_t>(currentKey)] : -1.0;
        return orFull(own >= 0.0 ? own : carriedPolyPressure);
    }
    case BreathSource::Velocity: break;
    }
    return 1.0;
}

// The curve's points, linear between them and held beyond; else level^(4^-shape).
double Performer::breathCurve(double input) const
{
    if (curvePoints >= 2) {
        if (input <= curve[0].in) {
            return curve[0].out;
        }
        for (std::uint32_t i = 1; i < curvePoints; ++i) {
            // The strict comparison passes over points with equal inputs, so the division below
            // never has a zero width. With points (0, 0), (0.5, 0.2) and (1, 1), input 0.75 gives
            // 0.2 + 0.8 * 0.25 / 0.5 = 0.6.
            if (input < curve[i].in) {
                const CurvePoint& a = curve[i - 1];
                const CurvePoint& b = curve[i];
                return a.out + (b.out - a.out) * (input - a.in) / (b.in - a.in);
            }
        }
        return curve[curvePoints - 1].out;
    }
    const double shape = value(Control::BreathCurve);
    // A positive shape lifts low levels and a negative one lowers them: at input 0.5, shape 1
    // gives an exponent of 0.25 and about 0.84, shape -1 an exponent of 4 and 0.0625.
    return shape == 0.0 ? input : std::pow(input, std::exp2(-2.0 * shape));
}

bool Performer::breathGateOpen() const
{
    return !on(Control::BreathTrigger) || breathInput() > value(Control::BreathThreshold);
}

// A breath input moved: a triggered note starts or ends as the breath crosses the threshold.
void Performer::breathMoved()
{
    const bool open = breathGateOpen();
    // Only a crossing uses the attack or release time; movement on one side of the threshold is
    // smoothed with kLevelSeconds.
    if (open != gateOpen) {
        gateOpen = open;
        updateBreath(open ? kAttackSeconds : kReleaseSeconds);
        return;
    }
    updateBreath(kLevelSeconds);
}

// The wheel's vibrato depth, 0..1: after its delay from the attack, fading in.
double Performer::wheelVibratoShare(std::uint64_t frame) const
{
    const double delay = value(Control::VibratoDelay);
    if (delay <= 0.0) {
        return 1.0;
    }
    // The subtraction is unsigned, so frame must not lie before attackFrame. During the delay the
    // result is negative and clamps to 0.
    const double since = static_cast<double>(frame - attackFrame) / config.sampleRate - delay;
    return std::clamp(since / kVibratoFadeSeconds, 0.0, 1.0);
}

// "Air In" with the breath vibrato's factor, within the sounding band: a level
// still below the band (an attack starting, a release ending) is left as it is.
double Performer::wobbledAir(double air, double factor) const
{
    if (air < kAirThreshold) {
        return air;
    }
    // Only the part above the threshold is scaled, so a factor of 0 rests on the threshold, and
    // the cap stops a large factor from passing saturation.
    return std::min(kAirThreshold + (air - kAirThreshold) * factor, kAirSaturation);
}

}  // namespace performer
