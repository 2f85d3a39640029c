/*
 * Turns optional scale and keyboard mapping files into one key table. Each given file is read
 * whole as bytes, then parsed; a missing scale becomes twelve-tone and a missing mapping is passed
 * on empty. Parser errors are rethrown with the file's path in front.
 */
#include "TuningFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Scala.h"

namespace windbore_host {

namespace {

constexpr std::uintmax_t kMaxTuningFileBytes = 1u << 20;

std::string readText(const std::string& path)
{
    // On Linux a folder can be opened as a stream and fails only when read, so it is ruled out
    // first.
    if (std::filesystem::is_directory(path)) {
        throw TuningFileError("cannot read " + path + ": it is a folder");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw TuningFileError("cannot read " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A file of exactly 1048576 bytes still passes.
    if (text.str().size() > kMaxTuningFileBytes) {
        throw TuningFileError(path + ": more than " + std::to_string(kMaxTuningFileBytes) + " bytes; not a tuning file");
    }
    return text.str();
}

}  // namespace

performer::KeyTable readKeyTable(const std::optional<std::string>& sclPath, const std::optional<std::string>& kbmPath)
{
    // Puts the path before the parser's message; readText's own errors already name it.
    const auto parsed = [](const std::string& path, auto parse) {
        try {
            return parse(readText(path));
        } catch (const performer::ScalaError& error) {
            throw TuningFileError(path + ": " + error.what());
        }
    };
    const performer::ScalaScale scale =
        sclPath ? parsed(*sclPath, [](const std::string& t) { return performer::parseScala(t); }) : performer::twelveToneScale();
    std::optional<performer::KeyboardMapping> mapping;
    if (kbmPath) {
        mapping = parsed(*kbmPath, [](const std::string& t) { return performer::parseKeyboardMapping(t); });
    }
    try {
        return performer::keyTableOf(scale, mapping);
    } catch (const performer::ScalaError& error) {
        throw TuningFileError((kbmPath ? *kbmPath : *sclPath) + ": " + error.what());
    }
}

}  // namespace windbore_host
