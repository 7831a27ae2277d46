// The module's one export: clap_entry with the factory of its one plug-in.
#include "clap/ClapAbi.h"
#include "clap/ClapModule.h"
#include "clap/ClapPlugin.h"
#include <cstring>

namespace
{
using velmora::clap::ClapModule;
using velmora::clap::ClapPlugin;

// The factory always reports exactly one plug-in, the one whose descriptor factoryDescriptor
// returns at index 0.
uint32_t CLAP_ABI factoryPluginCount (const clap_plugin_factory_t*)
{
    return 1;
}

// Any index other than 0 gets null, as the count of one allows.
const clap_plugin_descriptor_t* CLAP_ABI factoryDescriptor (const clap_plugin_factory_t*, uint32_t index)
{
    return index == 0 ? &ClapPlugin::descriptor : nullptr;
}

const clap_plugin_t* CLAP_ABI factoryCreate (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId)
{
    // Creation is refused before entryInit has run or after the last deinit, for a null host or
    // id, for a host with an incompatible CLAP version, and for any id but the descriptor's.
    if (! ClapModule::isInitialised() || host == nullptr || pluginId == nullptr
        || ! clap_version_is_compatible (host->clap_version)
        || std::strcmp (pluginId, ClapPlugin::descriptor.id) != 0)
        return nullptr;
    return ClapPlugin::create (host);
}

// Field order follows clap_plugin_factory_t: count, descriptor, create.
const clap_plugin_factory_t factory { factoryPluginCount, factoryDescriptor, factoryCreate };

bool CLAP_ABI entryInit (const char*)
{
    return ClapModule::init();
}

void CLAP_ABI entryDeinit()
{
    ClapModule::deinit();
}

// Only the plug-in factory id is answered; a null id or any other factory gets null.
const void* CLAP_ABI entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &factory;
    return nullptr;
}
} // namespace

// The exported symbol the host looks up; its functions route to ClapModule and the factory above.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry { CLAP_VERSION_INIT, entryInit, entryDeinit, entryGetFactory };
