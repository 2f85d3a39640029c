/*
 * Turns events and host blocks into sound by passing control data from the performer to a voice,
 * then through the output stage and the decimator. Events change the performer at the current
 * frame, and setting changes it queues are copied to a settings array and, while awake, to the
 * active voice. Rendering goes chunk by chunk, switching between silence and a running voice at
 * breath starts and quiet windows. Voices move one way, from spare to active to retired, so that
 * rendering only moves pointers; the kept player values outlive a reset and are replayed into each
 * new performer.
 */
#include "Instrument.h"

#include "FloatingPointScope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace instrument {

namespace {

constexpr std::size_t kAir = voice::index(voice::Stream::AirIn);
constexpr std::size_t kLp = voice::index(voice::Stream::LpCutoff);

// Equality of bit patterns, not of numbers: 0.0f and -0.0f differ, while a NaN equals a NaN with
// the same bits.
bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace

// The initialisers depend on the members' declaration order: the factor comes first, the voice
// rate is computed from it, and the output stage takes that rate.
Instrument::Instrument(SeMainEntry voiceEntry, double rate)
    : entry(voiceEntry),
      oversampling(oversamplingFor(rate)),
      voiceRate(rate * oversampling.factor),
      decimator(oversampling),
      outputStage(voiceRate)
{
    // Filled before startPerformer, which reads these values. reset does not refill them, which is
    // how a host's values survive it.
    for (const performer::ControlInfo& info : performer::controlTable()) {
        playing[static_cast<std::size_t>(info.id)] = info.defaultValue;
    }
    const FloatingPointScope scope;
    // Written as a negated range test so that a NaN rate, for which both comparisons are false, is
    // refused too.
    if (!(rate >= kMinSampleRate && rate <= kMaxSampleRate)) {
        throw InstrumentError("the sample rate " + std::to_string(rate) + " Hz is outside " +
                              std::to_string(static_cast<int>(kMinSampleRate)) + " to " +
                              std::to_string(static_cast<int>(kMaxSampleRate)) + " Hz");
    }
    active = makeVoice();
    spare = makeVoice();
    startPerformer();
}

std::unique_ptr<VoiceHost> Instrument::makeVoice() const
{
    // Voices run at the multiplied rate, so a host at 48000 Hz with a factor of 2 gets a voice at
    // 96000 Hz.
    return std::make_unique<VoiceHost>(entry, static_cast<float>(voiceRate));
}

void Instrument::reset()
{
    const FloatingPointScope scope;
    // An active voice that has never run is still fresh and is kept.
    if (activeUsed) {
        // Released before its replacement is built, so the two do not exist side by side.
        active.reset();
        active = makeVoice();
        activeUsed = false;
    }
    refreshSpare();
    retired.reset();
    startPerformer();
}

void Instrument::startPerformer()
{
    performer::PerformerConfig config;
    config.sampleRate = voiceRate;
    config.lpCutoff = static_cast<float>(voice::kPlayerLpCutoff);
    config.hpCutoffHz = voice::playerDefault(voice::Setting::HpCutoff);
    config.pitchCorrection = voice::playerDefault(voice::Setting::PitchCorrection);
    // Replaces the whole performer, so the kept controls, breath curve and key table have to be
    // given to it again below.
    performer.emplace(config);
    for (const performer::ControlInfo& info : performer::controlTable()) {
        performer->setControl(info.id, playing[static_cast<std::size_t>(info.id)]);
    }
    performer->setBreathCurve({curve.data(), curvePoints});
    performer->setKeyTable(keys);
    midi.clear();
    for (std::size_t c = 0; c < kControlCount; ++c) {
        // A negative index marks a control with no entry in the performer's table; it returns to
        // its own default, while the others mirror the kept value.
        const int playingControl = kControls[c].performerControl;
        controls[c] = playingControl >= 0 ? static_cast<float>(playing[static_cast<std::size_t>(playingControl)])
                                          : static_cast<float>(kControls[c].defaultValue);
    }
    settings = voice::kPlayerDefaults;
    position = 0;
    sleeping = true;
    broken = false;
    windowQuiet = true;
    decimator.clear();
    outputStage.clear();
    // Clearing the output stage leaves its gain alone, so the kept gain is set here, at once,
    // because nothing has sounded yet that a jump could disturb.
    outputStage.setGain(playing[static_cast<std::size_t>(performer::Control::OutputGain)], true);
}

// Ownership only changes hands: the caller gets the old voice and decides where it is destroyed.
// At most one of spare and retired is held at a time, so one return value is enough.
std::unique_ptr<VoiceHost> Instrument::installSpare(std::unique_ptr<VoiceHost> fresh)
{
    std::unique_ptr<VoiceHost> released = std::move(retired);
    if (spare != nullptr) {
        released = std::move(spare);  // retired is empty while a spare is held
    }
    spare = std::move(fresh);
    return released;
}

void Instrument::refreshSpare()
{
    if (needsSpare()) {
        // The returned pointer is dropped, which destroys the retired voice here.
        installSpare(makeVoice());
    }
    retired.reset();
}

void Instrument::expressNextNote(const performer::NoteExpression& expression)
{
    const FloatingPointScope scope;
    performer->expressNextNote(expression);
}

void Instrument::tongueNextNote(double seconds)
{
    const FloatingPointScope scope;
    performer->tongueNextNote(seconds);
}

void Instrument::playMidi(const std::uint8_t* bytes, std::uint32_t size)
{
    const FloatingPointScope scope;
    // A null pointer leaves a partly received message held for the next call.
    if (bytes == nullptr) {
        return;
    }
    midi.feed(bytes, size, [this](const std::uint8_t* message, std::uint32_t length) {
        performer->midiMessage(message, length);
    });
    // Sent once after all the messages, since they share the same frame.
    sendSettingChanges();
}

void Instrument::setControl(Control which, float value)
{
    const FloatingPointScope scope;
    const float played = playedValue(which, value);
    float& held = controls[static_cast<std::size_t>(which)];
    // A repeated value stops here and does not disturb the performer.
    if (sameBits(played, held)) {
        return;
    }
    held = played;
    if (const int playingControl = info(which).performerControl; playingControl >= 0) {
        setPlayingControl(static_cast<performer::Control>(playingControl), played);
        // setPlayingControl has already sent the setting changes.
        return;
    }
    performer::Performer& p = *performer;
    switch (which) {
    case Control::Breath: p.setBreath(played); break;
    case Control::Vibrato: p.setExtraVibrato(played); break;
    case Control::VibratoRate: p.setVibratoRate(played); break;
    case Control::LpCutoff: p.setLpCutoff(static_cast<float>(voice::lpCutoffStream(played))); break;
    case Control::HpCutoff: p.setSetting(voice::Setting::HpCutoff, played); break;
    case Control::PitchCorrection: p.setSetting(voice::Setting::PitchCorrection, played); break;
    case Control::FeedbackLevel: p.setSetting(voice::Setting::FeedbackLevel, played); break;
    default: break;  // the performer's, above
    }
    sendSettingChanges();
}

void Instrument::setSetting(voice::Setting setting, float value)
{
    const FloatingPointScope scope;
    if (!std::isfinite(value)) {
        return;
    }
    performer->setSetting(setting, value);
    sendSettingChanges();
}

void Instrument::setPlayingControl(performer::Control which, double value)
{
    const FloatingPointScope scope;
    // The clamped value is what the performer gets, what playingControl reports and what a reset
    // restores.
    playing[static_cast<std::size_t>(which)] = performer::clampControl(performer::controlInfo(which), value);
    performer->setControl(which, playing[static_cast<std::size_t>(which)]);
    if (which == performer::Control::OutputGain) {
        // Set before the first frame (a host's saved value, a patch's), it stands from the start.
        outputStage.setGain(playing[static_cast<std::size_t>(which)], position == 0);
    }
    sendSettingChanges();
}

void Instrument::setBreathCurve(std::span<const performer::CurvePoint> points)
{
    const FloatingPointScope scope;
    // Points beyond the array's capacity are dropped, and an empty span leaves a curve of 0
    // points.
    curvePoints = static_cast<std::uint32_t>(std::min<std::size_t>(points.size(), curve.size()));
    std::copy_n(points.begin(), curvePoints, curve.begin());
    performer->setBreathCurve({curve.data(), curvePoints});
}

void Instrument::setKeyTable(const performer::KeyTable& table)
{
    const FloatingPointScope scope;
    keys = table;
    performer->setKeyTable(keys);
}

// The performer's changes stand at the current frame, the voice's next one; an idle
// voice hears them when it wakes.
void Instrument::sendSettingChanges()
{
    for (const performer::SettingChange& change : performer->settingChanges()) {
        // Recorded even while the voice sleeps; if a setting changes twice during a silence, wake
        // sends just the last value.
        settings[voice::index(change.setting)] = change.value;
        if (!sleeping) {
            active->changeSetting(change.setting, change.value);
        }
    }
    performer->clearSettingChanges();
}

// A breath after silence: a voice that has never run, else (no spare yet) the
// one that went idle, unless it broke.
void Instrument::wake()
{
    if (activeUsed) {
        if (spare != nullptr) {
            // A spare is held, so retired is empty and this assignment destroys nothing; the old
            // voice waits for installSpare or refreshSpare.
            retired = std::move(active);
            active = std::move(spare);
            activeUsed = false;
        } else if (broken) {
            // Leaves sleeping set, which render reads as a failed start; it tries again at the
            // next chunk with breath in it.
            return;
        }
    }
    broken = false;
    sleeping = false;
    windowQuiet = true;
    awakeFrames = 0;
    // Every setting is sent before the first sample, since a spare has heard none and an idle
    // voice missed those made during its sleep.
    for (const voice::Setting setting : voice::kSettings) {
        active->changeSetting(setting, settings[voice::index(setting)]);
    }
}

// Frames from..to of the chunk through the voice; a sample that is not finite
// silences the rest and puts the voice to sleep, broken.
void Instrument::runVoice(float* out, std::uint32_t from, std::uint32_t to)
{
    const std::uint32_t count = to - from;
    for (const voice::Stream stream : voice::kStreams) {
        // The voice's buffers start at 0 whatever the place in the chunk: with from = 40, chunk
        // frame 40 goes to input 0 and output 0 comes back to frame 40.
        std::copy_n(streams[voice::index(stream)].data() + from, count, active->input(stream));
    }
    active->process(static_cast<int>(count));
    activeUsed = true;
    const float* voiceOut = active->output();
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!std::isfinite(voiceOut[k])) {
            std::fill(out + from + k, out + to, 0.0f);
            broken = true;
            sleeping = true;
            return;
        }
        out[from + k] = voiceOut[k];
    }
}

// Follows the idle windows, counted from the frame the voice woke at, over frames
// from..to that the voice has rendered; at a window's end that was silent
// throughout, with a spare ready, the voice goes idle and the rest of the chunk is
// silence. Answers where the voice stopped, or `to`.
std::uint32_t Instrument::settle(float* out, std::uint32_t from, std::uint32_t to)
{
    const float* air = streams[kAir].data();
    for (std::uint32_t k = from; k < to;) {
        // Windows run across chunk borders: after 70 awake frames, 70 % 64 is 6, so 58 remain;
        // after 128 a full 64 remain.
        const auto toBoundary = static_cast<std::uint32_t>(kIdleWindowFrames - awakeFrames % kIdleWindowFrames);
        const std::uint32_t end = std::min(to, k + toBoundary);
        // Stops looking at the first frame that is not quiet; the flag then stays false until the
        // window ends, even over several calls.
        for (std::uint32_t f = k; f < end && windowQuiet; ++f) {
            windowQuiet = air[f] == 0.0f && std::fabs(out[f]) < kIdleLevel;
        }
        awakeFrames += end - k;
        k = end;
        if (awakeFrames % kIdleWindowFrames == 0) {
            const bool quiet = windowQuiet;
            windowQuiet = true;
            if (quiet && spare != nullptr) {
                // The voice has already rendered past k, so that sound is overwritten. Being used,
                // it is exchanged for the spare at the next breath, which may come later in this
                // same chunk.
                std::fill(out + k, out + to, 0.0f);
                sleeping = true;
                return k;
            }
        }
    }
    return to;
}

void Instrument::render(float* out, std::uint32_t frames, const float* lpCutoff)
{
    const FloatingPointScope scope;
    const std::uint32_t factor = oversampling.factor;
    // Host frames per chunk, so that h * factor never exceeds the kChunkFrames the buffers hold.
    const std::uint32_t hostChunk = VoiceHost::kChunkFrames / factor;
    while (frames > 0) {
        const std::uint32_t h = std::min(frames, hostChunk);
        const std::uint32_t n = h * factor;
        performer->setCutoffGiven(lpCutoff != nullptr);
        // Runs during sleep as well, because the breath that wakes a voice is found in the stream
        // it writes.
        performer->render(n, {streams[kAir].data(), streams[voice::index(voice::Stream::Modulation1)].data(),
                              streams[voice::index(voice::Stream::Modulation2)].data(), streams[kLp].data(),
                              gain.data()});
        if (lpCutoff != nullptr) {
            for (std::uint32_t k = 0; k < n; ++k) {
                // Each host sample is held for factor voice frames: with a factor of 2, frames 0
                // and 1 take sample 0, frames 2 and 3 sample 1.
                streams[kLp][k] = lpCutoff[k / factor];
            }
            lpCutoff += h;
        }
        float* const sound = voiceSound.data();
        std::uint32_t i = 0;
        // One chunk can hold the end of one note and the start of another, so this alternates
        // between silence and voice until all n frames are filled.
        while (i < n) {
            if (sleeping) {
                const float* air = streams[kAir].data();
                // With air of 0, 0, 0.2 from i = 0 this gives 2: two silent frames, and the
                // voice's first sample is frame 2.
                const std::uint32_t breath =
                    static_cast<std::uint32_t>(std::find_if(air + i, air + n, [](float a) { return a != 0.0f; }) - air);
                std::fill(sound + i, sound + breath, 0.0f);
                i = breath;
                if (i == n) {
                    break;
                }
                wake();
                if (sleeping) {
                    std::fill(sound + i, sound + n, 0.0f);
                    break;
                }
            }
            runVoice(sound, i, n);
            if (sleeping) {
                break;  // broken: silent until a fresh voice can start
            }
            i = settle(sound, i, n);
        }
        // Runs on silent chunks too, so the high-pass can settle to 0 and the decimator can give
        // out its delayed sound.
        outputStage.process(sound, n, gain.data());
        decimator.process(sound, out, h);
        // Counted in host frames, not voice frames.
        position += h;
        out += h;
        frames -= h;
    }
}

}  // namespace instrument
