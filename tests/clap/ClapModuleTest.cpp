/*
 * Checks the CLAP module as a host first meets it: the entry's declared version and factory
 * lookup, that init and deinit calls balance, the fields of the single plug-in descriptor, and the
 * factory's refusal of unknown ids and older hosts. Every test reaches the module through
 * velmoraLibrary(), and the ones that need a running instance build it from a TestHost and a
 * PluginInstance. One test also runs runVst3Info so that the CLAP and VST3 builds are held to the
 * same version string.
 */
#include "ClapTestModules.h"
#include "VelmoraVersion.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace velmora::test;

TEST (ClapModule, EntryDeclaresACompatibleVersionAndOneFactory)
{
    const auto& entry = *velmoraLibrary().entry;
    EXPECT_EQ (entry.clap_version.major, 1u);
    EXPECT_GE (entry.clap_version.minor, 2u);
    EXPECT_NE (velmoraLibrary().factory(), nullptr);
    // A factory id the module does not serve must return null rather than the plug-in factory.
    EXPECT_EQ (entry.get_factory ("clap.preset-discovery-factory/2"), nullptr);
    EXPECT_EQ (entry.get_factory (""), nullptr);
}

TEST (ClapModule, InitMayBeRepeatedAndEachDeinitUndoesOne)
{
    auto& library = velmoraLibrary();
    // Two inits followed by two deinits must leave the count where the test program left it; if a
    // deinit released the module fully, the instance built below could not activate.
    ASSERT_TRUE (library.entry->init (VELMORA_CLAP_PATH));
    ASSERT_TRUE (library.entry->init (VELMORA_CLAP_PATH));
    library.entry->deinit();
    library.entry->deinit();

    // Still initialised once (by the test program): instances work as before.
    TestHost host;
    PluginInstance instance (library, host);
    EXPECT_TRUE (instance.activate (48000.0, 1, 256));
}

TEST (ClapModule, DescriptorNamesThePlugIn)
{
    const auto* factory = velmoraLibrary().factory();
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    // Index 1 is one past the only descriptor, so the factory must return null for it.
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (descriptor->clap_version));
    EXPECT_STREQ (descriptor->id, "com.tarnwick.velmora");
    EXPECT_STREQ (descriptor->name, "Velmora");
    EXPECT_STREQ (descriptor->vendor, "Tarnwick");
    EXPECT_STREQ (descriptor->version, "1.0.1");
    // These fields are only required to be non-null; their contents are not checked.
    for (const char* text : { descriptor->url, descriptor->manual_url, descriptor->support_url, descriptor->description })
        EXPECT_NE (text, nullptr);
    std::vector<std::string> features;
    // The features array ends at a null pointer, so the loop copies entries until it reaches it.
    for (auto* feature = descriptor->features; *feature != nullptr; ++feature)
        features.emplace_back (*feature);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "equalizer" }));
}

TEST (ClapModule, BothModulesReportTheProjectVersion)
{
    const auto* factory = velmoraLibrary().factory();
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->version, VELMORA_VERSION_STRING);

    std::string output;
    // With no extra arguments runVst3Info only describes the VST3 build, and its output must carry
    // the same version text inside ", version ... (".
    ASSERT_TRUE (runVst3Info ("", output)) << output;
    EXPECT_NE (output.find (std::string (", version ") + VELMORA_VERSION_STRING + " ("), std::string::npos) << output;
}

TEST (ClapModule, FactoryRefusesOtherIdsAndIncompatibleHosts)
{
    const auto* factory = velmoraLibrary().factory();
    TestHost host;
    EXPECT_EQ (factory->create_plugin (factory, &host.host, "com.tarnwick.other"), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, &host.host, nullptr), nullptr);
    // A host declaring 0.9.0 is older than any 1.x version, so creation must fail even with the
    // right id.
    host.host.clap_version = { 0, 9, 0 };
    EXPECT_EQ (factory->create_plugin (factory, &host.host, "com.tarnwick.velmora"), nullptr);
}

TEST (ClapModule, PluginCreatedAndDestroyedWithoutInitOrActivation)
{
    const auto* factory = velmoraLibrary().factory();
    TestHost host;
    const auto* plugin = factory->create_plugin (factory, &host.host, "com.tarnwick.velmora");
    ASSERT_NE (plugin, nullptr);
    // The instance's desc must be the very pointer the factory hands out, not an equal copy.
    EXPECT_EQ (plugin->desc, factory->get_plugin_descriptor (factory, 0));
    plugin->destroy (plugin);

    // Destroying an active instance is a host error, but must not crash or leak.
    plugin = factory->create_plugin (factory, &host.host, "com.tarnwick.velmora");
    // Activated and never deactivated, so destroy has to release an active instance by itself.
    ASSERT_TRUE (plugin->init (plugin));
    ASSERT_TRUE (plugin->activate (plugin, 44100.0, 1, 512));
    plugin->destroy (plugin);
}
