// windbore-plugin-render: the test hosts as a program, for a build whose tests
// run elsewhere (the Windows plug-ins under wine64, checked by the native tests).
//   windbore-plugin-render clap|vst3 PATH EVENTS OUT RATE FRAMES BLOCK...
// EVENTS holds one MIDI message a line: "frame size byte byte byte" (decimal); OUT
// receives the rendered frames as 32-bit floats in the machine's byte order.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "PluginHost.h"

int main(int argc, char** argv)
{
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s clap|vst3 PATH EVENTS OUT RATE FRAMES BLOCK...\n", argv[0]);
        return 2;
    }
    try {
        plugintest::Performance p;
        p.sampleRate = std::strtod(argv[5], nullptr);
        p.frames = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10));
        p.blocks.clear();
        for (int i = 7; i < argc; ++i) {
            p.blocks.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
        }
        std::ifstream events(argv[3]);
        unsigned frame = 0, size = 0, b0 = 0, b1 = 0, b2 = 0;
        while (events >> frame >> size >> b0 >> b1 >> b2) {
            p.midi.push_back({frame,
                              {static_cast<std::uint8_t>(b0), static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2)},
                              static_cast<std::uint8_t>(size)});
        }
        auto plugin = plugintest::openPlugin(argv[1], argv[2]);
        const auto out = plugintest::render(*plugin, p);
        std::ofstream(argv[4], std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "windbore-plugin-render: %s\n", e.what());
        return 1;
    }
}
