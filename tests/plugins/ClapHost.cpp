/*
 * Makes a CLAP instance and reads its parameter ids before handing it out.
 */
#include "ClapHost.h"

namespace plugintest {

std::unique_ptr<Plugin> openClap(const std::string& path)
{
    auto plugin = std::make_unique<ClapPlugin>(path);
    plugin->parameters();
    return plugin;
}

}  // namespace plugintest
