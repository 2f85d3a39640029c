/*
 * Plays a planned song through the instrument core, and turns the plan into bytes and back.
 * Playing first has tonguedAhead move repeated strikes a little earlier in a copy of the events,
 * then renders block by block, stopping at each event's frame to apply it. The plan's events must
 * be in frame order for that, because the look-ahead for a note-off on the same frame relies on
 * it. encodeSong and decodeSong mirror each other field by field, so the order and width of a
 * field must change in both together.
 */
#include "SongPlan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "CodecWords.h"
#include "EventCursor.h"
#include "Instrument.h"
#include "Render.h"
#include "VoiceVocabulary.h"

namespace song {

namespace {

constexpr std::uint32_t kMaxMidiBytes = 1u << 16;  // a system-exclusive message's
// The least an event takes: frame, message length, setting, value, control, level and no expression.
constexpr std::size_t kEventBytes = 28;

// Expression and tongue lead prepare the next note, so they go to the core before the message that
// may strike it. After them at most one thing is applied: the message if there is one, else the
// control, else the setting.
void apply(instrument::Instrument& core, const SongEvent& event)
{
    if (event.expression) {
        core.expressNextNote(*event.expression);
    }
    if (event.tongueLead > 0.0) {
        core.tongueNextNote(event.tongueLead);
    }
    if (!event.midi.empty()) {
        core.playMidi(event.midi.data(), static_cast<std::uint32_t>(event.midi.size()));
    } else if (event.control != kNoControl) {
        core.setPlayingControl(static_cast<performer::Control>(event.control), event.level);
    } else if (!event.expression && event.setting < voice::kSettingCount) {
        // The setting field always holds some index, so an event that carries only an expression
        // must not reach this line, or it would overwrite that setting.
        core.setSetting(voice::kSettings[event.setting], event.value);
    }
}

bool isNoteOn(const std::vector<std::uint8_t>& m)
{
    // The mask drops the channel, so 0x93 counts like 0x90. A velocity of 0 is a note-off by MIDI
    // convention and is left to isNoteOff.
    return m.size() >= 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0;
}

bool isNoteOff(const std::vector<std::uint8_t>& m)
{
    return m.size() >= 3 && ((m[0] & 0xF0) == 0x80 || ((m[0] & 0xF0) == 0x90 && m[2] == 0));
}

bool isLegatoPedal(const std::vector<std::uint8_t>& m)
{
    return m.size() >= 3 && (m[0] & 0xF0) == 0xB0 && m[1] == performer::cc::kLegatoPedal;
}

}  // namespace

// Moves a repeated strike of a key that still sounds ahead of its written frame, by the time the
// tongue needs, and records that lead in the event. Comparisons use the plan's own frames; only
// the copy is moved.
std::vector<SongEvent> tonguedAhead(const SongPlan& plan)
{
    std::vector<SongEvent> events = plan.events;
    // The control's value is a number that stands for a mode, so it is rounded before the
    // comparison. With repeats slurred, no strike is tongued.
    const bool repeatsSlur = std::any_of(plan.controls.begin(), plan.controls.end(), [](const auto& control) {
        return control.first == static_cast<std::uint8_t>(performer::Control::Legato) &&
               static_cast<performer::LegatoMode>(std::lround(control.second)) == performer::LegatoMode::Repeats;
    });
    const performer::KeyTable keys = plan.keys.value_or(performer::KeyTable::equalTemperament());
    // How long after its note-off a key still counts as sounding.
    const auto releaseFrames = static_cast<std::int64_t>(std::lround(performer::kReleaseSeconds * plan.sampleRate));
    bool pedal = false;
    int lastKey = -1;               // the latest note-on's key, the performer being monophonic
    std::int64_t lastOnFrame = 0;
    std::array<std::int64_t, 128> offFrame{};  // of each key's latest note-off; -1 while down
    std::array<std::size_t, 128> offAt{};      // that note-off's index in events
    // So far in the past that a key never struck does not count as sounding, and distinct from the
    // -1 that marks a key held down.
    offFrame.fill(std::numeric_limits<std::int64_t>::min() / 2);
    // Marks note-offs already matched to an earlier strike by the look-ahead below.
    std::vector<bool> endsTheStrikeBefore(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::vector<std::uint8_t>& m = events[i].midi;
        // Read from the plan, because a note-off found by the look-ahead may already have been
        // moved in the copy when the loop reaches it.
        const std::int64_t frame = plan.events[i].frame;
        if (isLegatoPedal(m)) {
            pedal = m[2] >= 64;
        } else if (isNoteOff(m) && !endsTheStrikeBefore[i]) {
            // A note-off claimed by the look-ahead does not get here; it ended the strike before,
            // and recording it would mark the new strike as released.
            offFrame[m[1]] = frame;
            offAt[m[1]] = i;
        } else if (isNoteOn(m)) {
            const int key = m[1];
            std::size_t off = offAt[key];
            std::int64_t endFrame = offFrame[key];
            if (endFrame == -1) {
                // Still down: a note-off on this frame after the strike ends the strike before.
                for (std::size_t j = i + 1; j < events.size() && plan.events[j].frame == frame; ++j) {
                    if (isNoteOff(events[j].midi) && events[j].midi[1] == key) {
                        off = j;
                        endFrame = frame;
                        endsTheStrikeBefore[j] = true;
                        break;
                    }
                }
            }
            // True while the key is down, or when its note-off came less than releaseFrames ago.
            const bool stillSounds = endFrame == -1 || endFrame > frame - releaseFrames;
            const double hz = keys.hz[static_cast<std::size_t>(key)];
            // Only a repeat of the latest key is moved. With the pedal down or repeats slurred
            // there is no tonguing, and a key without a positive frequency has no tongue time to
            // ask for.
            if (key == lastKey && stillSounds && !pedal && !repeatsSlur && hz > 0.0) {
                const auto tongue = static_cast<std::int64_t>(std::lround(performer::tongueAheadSeconds(hz) * plan.sampleRate));
                const auto share = static_cast<std::int64_t>(kTongueShareOfNote * static_cast<double>(frame - lastOnFrame));
                // The lead is the smaller of the tongue time and a share of the gap since the last
                // strike, so quick repeats are not pulled too far. With a strike at frame 14000, a
                // tongue of 400 and a share of 250, it moves to 13750; at 50000 Hz the lead is
                // 0.005 s.
                const std::int64_t early = frame - std::min(tongue, share);
                events[i].frame = static_cast<std::uint32_t>(early);
                events[i].tongueLead = static_cast<double>(frame - early) / plan.sampleRate;
                if (endFrame > early) {
                    // The old note must not end after the new strike. With the strike moved to
                    // 13750, a note-off at 13900 moves there too, while one at 13700 stays. A key
                    // still down has an end of -1 and moves nothing.
                    events[off].frame = static_cast<std::uint32_t>(early);
                }
            }
            lastKey = key;
            lastOnFrame = frame;
            offFrame[key] = -1;
        }
    }
    // Stable, so events that share a frame keep the plan's order, such as a note-off ahead of the
    // strike that follows it.
    std::stable_sort(events.begin(), events.end(),
                     [](const SongEvent& a, const SongEvent& b) { return a.frame < b.frame; });
    return events;
}

std::vector<float> playSong(SeMainEntry entry, const SongPlan& plan,
                            const std::function<void(std::uint32_t framesDone)>& onBlock,
                            std::vector<performer::PitchClamp>* clamps)
{
    instrument::Instrument core(entry, plan.sampleRate);
    // Controls, breath curve and key table are all set before the first frame is rendered, so they
    // hold from the start of the song.
    for (const auto& [control, value] : plan.controls) {
        core.setPlayingControl(static_cast<performer::Control>(control), value);
    }
    core.setBreathCurve(plan.breathCurve);
    if (plan.keys) {
        core.setKeyTable(*plan.keys);
    }
    // The decimator's delay taken out: latency() frames more are rendered and the first latency() dropped.
    const std::uint32_t late = core.latency();
    // With 1000 frames planned and a latency of 30, 1030 are rendered and the first 30 dropped,
    // which leaves 1000 in line with the plan.
    const std::uint32_t frames = plan.frames + late;
    std::vector<float> lpCutoff = plan.lpCutoff;
    if (!lpCutoff.empty()) {
        // The extra frames repeat the last cutoff. render() is given a pointer into this buffer at
        // the same offset as into the output, so both need the same length.
        lpCutoff.resize(frames, lpCutoff.back());
        // The tuning follows the given cutoff as it stands at the start.
        core.setControl(instrument::Control::LpCutoff, static_cast<float>(voice::lpCutoffHz(lpCutoff[0])));
    }
    std::vector<float> out(frames);
    // A block size of 0 would never advance the loop below.
    const std::uint32_t block = std::max<std::uint32_t>(plan.blockSize, 1);
    const std::vector<SongEvent> events = tonguedAhead(plan);
    std::size_t next = 0;
    for (std::uint32_t start = 0; start < frames;) {
        // The last block is cut to what is left: 1030 frames in blocks of 512 go as 512, 512 and
        // 6.
        const std::uint32_t end = start + std::min(block, frames - start);
        instrument::EventCursor cursor(end - start, [&](std::uint32_t from, std::uint32_t count) {
            const std::uint32_t at = start + from;
            core.render(out.data() + at, count, lpCutoff.empty() ? nullptr : lpCutoff.data() + at);
        });
        // `next` carries over from block to block, so each event is applied at most once, in the
        // block that contains its frame.
        for (; next < events.size() && events[next].frame < end; ++next) {
            // The cursor counts from the start of the block. It must reach the event's frame
            // before the event is applied, or the change would be heard too early.
            cursor.advanceTo(static_cast<std::int64_t>(events[next].frame) - start);
            apply(core, events[next]);
        }
        cursor.finish();
        if (clamps != nullptr) {
            const double perFrame = plan.sampleRate / core.voiceSampleRate();
            for (performer::PitchClamp clamp : core.pitchClamps()) {
                // Clamps are stamped in the voice's frames and scaled to the plan's rate: with a
                // voice at twice that rate, frame 2000 becomes 1000.
                clamp.frame = static_cast<std::uint64_t>(static_cast<double>(clamp.frame) * perFrame);
                clamps->push_back(clamp);
            }
        }
        // Cleared even when nobody collects them, so a clamp is not reported again with the next
        // block.
        core.clearPitchClamps();
        core.refreshSpare();
        start = end;
        if (onBlock) {
            // Capped because the latency frames are no part of the song the caller knows: 1030 is
            // reported as 1000.
            onBlock(std::min(start, plan.frames));
        }
    }
    out.erase(out.begin(), out.begin() + late);
    return out;
}

std::vector<std::uint8_t> encodeSong(const SongPlan& plan)
{
    harness::checkBound(plan.frames, harness::kMaxRenderFrames, "frames");
    harness::checkBound(plan.events.size(), harness::kMaxRenderEvents, "events");
    harness::Writer out;
    out.header(harness::kSongMagic);
    out.f64(plan.sampleRate);
    out.u32(plan.frames);
    out.u32(plan.blockSize);
    out.u32(static_cast<std::uint32_t>(plan.controls.size()));
    for (const auto& [control, value] : plan.controls) {
        out.u32(control);
        out.f64(value);
    }
    out.u32(static_cast<std::uint32_t>(plan.breathCurve.size()));
    for (const performer::CurvePoint& point : plan.breathCurve) {
        out.f64(point.in);
        out.f64(point.out);
    }
    // A count of 0 or 1 that tells decodeSong whether a table follows.
    out.u32(plan.keys ? 1 : 0);
    if (plan.keys) {
        for (std::size_t key = 0; key < plan.keys->hz.size(); ++key) {
            out.f64(plan.keys->hz[key]);
            out.u32(plan.keys->mapped[key] ? 1 : 0);
        }
    }
    // The cutoff is either absent or has one value for each frame; decodeSong holds to the same
    // rule.
    if (!plan.lpCutoff.empty() && plan.lpCutoff.size() != plan.frames) {
        throw harness::CodecError("the song's \"LP Cutoff\" does not have its " + std::to_string(plan.frames) + " frames");
    }
    out.u32(static_cast<std::uint32_t>(plan.lpCutoff.size()));
    for (const float v : plan.lpCutoff) {
        out.f32(v);
    }
    out.u32(static_cast<std::uint32_t>(plan.events.size()));
    for (const SongEvent& event : plan.events) {
        harness::checkBound(event.midi.size(), kMaxMidiBytes, "bytes of a message");
        out.u32(event.frame);
        out.u32(static_cast<std::uint32_t>(event.midi.size()));
        for (const std::uint8_t byte : event.midi) {
            // Each message byte takes a 16-bit word, which is why decodeSong reckons 2 bytes for
            // each and checks the value.
            out.u16(byte);
        }
        // Setting, value, control and level are written for every event, used or not, so the
        // reader needs no tag to know which follow.
        out.u16(event.setting);
        out.f32(event.value);
        out.u16(event.control);
        out.f64(event.level);
        out.u32(event.expression ? 1 : 0);
        if (event.expression) {
            const performer::NoteExpression& e = *event.expression;
            out.f64(e.vibrato.rateHz);
            out.f64(e.vibrato.depthCents);
            out.f64(e.vibrato.delaySeconds);
            out.f64(e.glideSeconds);
            harness::checkBound(e.bendPoints, performer::kMaxBendPoints, "bend points");
            out.u32(e.bendPoints);
            for (std::uint32_t i = 0; i < e.bendPoints; ++i) {
                out.f64(e.bend[i].seconds);
                out.f64(e.bend[i].cents);
            }
        }
    }
    return out.take();
}

SongPlan decodeSong(std::span<const std::uint8_t> bytes)
{
    harness::Reader in(bytes, "the song");
    in.header(harness::kSongMagic);
    SongPlan plan;
    plan.sampleRate = in.f64();
    plan.frames = in.u32();
    if (plan.frames > harness::kMaxRenderFrames) {
        in.fail("has " + std::to_string(plan.frames) + " frames, more than " + std::to_string(harness::kMaxRenderFrames));
    }
    plan.blockSize = in.u32();
    // 12 bytes for each control: a 32-bit id and a 64-bit value.
    plan.controls.resize(in.count("controls", static_cast<std::uint32_t>(performer::Control::Count), 12));
    for (auto& [control, value] : plan.controls) {
        const std::uint32_t id = in.u32();
        // Checked at full width, before narrowing: an id of 256 would otherwise turn into control
        // 0.
        if (id >= static_cast<std::uint32_t>(performer::Control::Count)) {
            in.fail("names control " + std::to_string(id) + ", which the performer has not");
        }
        control = static_cast<std::uint8_t>(id);
        value = in.f64();
    }
    plan.breathCurve.resize(in.count("curve points", performer::kMaxCurvePoints, 16));
    for (performer::CurvePoint& point : plan.breathCurve) {
        point.in = in.f64();
        point.out = in.f64();
    }
    if (in.count("key tables", 1, 0) == 1) {
        performer::KeyTable keys;
        for (std::size_t key = 0; key < keys.hz.size(); ++key) {
            keys.hz[key] = in.f64();
            keys.mapped[key] = in.u32() != 0;
        }
        plan.keys = keys;
    }
    const std::uint32_t cutoffs = in.count("cutoff samples", harness::kMaxRenderFrames, 4);
    if (cutoffs != 0 && cutoffs != plan.frames) {
        in.fail("gives \"LP Cutoff\" for " + std::to_string(cutoffs) + " of its " + std::to_string(plan.frames) + " frames");
    }
    plan.lpCutoff = in.samples(cutoffs);
    // kEventBytes is 4 + 4 + 2 + 4 + 2 + 8 + 4 = 28, an event with an empty message and no
    // expression.
    plan.events.resize(in.count("events", harness::kMaxRenderEvents, kEventBytes));
    for (SongEvent& event : plan.events) {
        event.frame = in.u32();
        event.midi.resize(in.count("message bytes", kMaxMidiBytes, 2));
        for (std::uint8_t& byte : event.midi) {
            const std::uint16_t word = in.u16();
            if (word > 0xFF) {
                in.fail("has a message byte of " + std::to_string(word));
            }
            byte = static_cast<std::uint8_t>(word);
        }
        const std::uint16_t setting = in.u16();
        // Holds for every event, even one that carries a message, since the field is always
        // present.
        if (setting >= voice::kSettingCount) {
            in.fail("names setting " + std::to_string(setting) + ", which the voice has not");
        }
        event.setting = static_cast<std::uint8_t>(setting);
        event.value = in.f32();
        const std::uint16_t control = in.u16();
        // kNoControl is let through as the mark of an event without a control; any other value
        // must name a real one.
        if (control != kNoControl && control >= static_cast<std::uint16_t>(performer::Control::Count)) {
            in.fail("names control " + std::to_string(control) + ", which the performer has not");
        }
        event.control = static_cast<std::uint8_t>(control);
        event.level = in.f64();
        if (in.count("expressions", 1, 0) == 1) {
            performer::NoteExpression e;
            e.vibrato.rateHz = in.f64();
            e.vibrato.depthCents = in.f64();
            e.vibrato.delaySeconds = in.f64();
            e.glideSeconds = in.f64();
            e.bendPoints = in.count("bend points", performer::kMaxBendPoints, 16);
            for (std::uint32_t i = 0; i < e.bendPoints; ++i) {
                e.bend[i].seconds = in.f64();
                e.bend[i].cents = in.f64();
            }
            event.expression = e;
        }
    }
    in.end();
    return plan;
}

}  // namespace song
