/*
 * Judges a file by its leading bytes. One check needs only the first two; the other follows the
 * offset stored at 0x3C to the PE header, then tests signature, machine type and DLL flag in turn,
 * answering with the first mismatch.
 */
#include "WindowsDll.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace harness {

namespace {

std::uint32_t littleEndian(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    // Runs from the last byte down so that the first ends up lowest: 4C 01 gives 0x01, then
    // 0x014C.
    for (std::size_t i = size; i-- > 0;) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

}  // namespace

bool isWindowsExecutable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[2] = {};
    return in.read(header, 2) && header[0] == 'M' && header[1] == 'Z';
}

std::string whyNotA32BitDll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(4096);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    constexpr std::size_t kCoffSize = 24;  // "PE\0\0", machine, ..., characteristics
    const std::size_t pe = bytes.size() >= 0x40 ? littleEndian(bytes, 0x3C, 4) : 0;
    // The zero test must come first: under 64 bytes pe is 0, so the unsigned subtraction is never
    // reached and cannot wrap. With 4096 bytes read, pe is at most 4072, which keeps the reads up
    // to pe + 23 in bounds.
    if (pe == 0 || pe > bytes.size() - kCoffSize || littleEndian(bytes, pe, 4) != 0x00004550) {
        return "it has no PE header";
    }
    constexpr std::uint32_t kMachineI386 = 0x14C;
    constexpr std::uint32_t kCharacteristicDll = 0x2000;
    if (const std::uint32_t machine = littleEndian(bytes, pe + 4, 2); machine != kMachineI386) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", machine);
        return std::string("it is built for machine type ") + code + ", not 32-bit x86 (0x014C)";
    }
    if ((littleEndian(bytes, pe + 22, 2) & kCharacteristicDll) == 0) {
        return "it is a Windows program, not a DLL";
    }
    return "";
}

}  // namespace harness
