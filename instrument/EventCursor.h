// The one loop that drives a player through a run of frames and the events in it:
// the frames before each event are rendered first, so the event applies at its own
// frame. Every player host cuts its frames so: the plug-ins' process calls (LV2,
// CLAP, VST3, standalone), the command line's MIDI render, and its timeline of the
// performer's streams for a module it cannot host in process.
//
//   instrument::EventCursor cursor(frames, [&](std::uint32_t from, std::uint32_t count) {
//       core.render(out + from, count);
//   });
//   for each event, in the host's order: cursor.advanceTo(event.frame); apply the event;
//   cursor.finish();
//
// An event stamped before the frame reached (out of order, or negative) applies at
// the frame reached; one stamped at or past the end applies at the end, after every
// frame is rendered. render is never called with no frames. The cursor holds the
// frame reached and nothing else: no allocation, so it runs on an audio thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

namespace instrument {

template <typename Render>  // void(std::uint32_t from, std::uint32_t count)
class EventCursor {
public:
    EventCursor(std::uint32_t frames, Render renderFrames) : end(frames), render(std::move(renderFrames)) {}

    // Renders from the frame reached up to `frame`, held within the frame reached and the end.
    void advanceTo(std::int64_t frame)
    {
        const auto to = static_cast<std::uint32_t>(std::clamp<std::int64_t>(frame, reached, end));
        if (to > reached) {
            render(reached, to - reached);
            reached = to;
        }
    }
    void finish() { advanceTo(end); }

    // The first frame not yet rendered.
    std::uint32_t frame() const { return reached; }

private:
    std::uint32_t end;
    Render render;
    std::uint32_t reached = 0;
};

}  // namespace instrument
