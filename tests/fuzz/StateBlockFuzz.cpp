// libFuzzer target: any byte string handed to setStateInformation must be taken or refused,
// never end in a crash, a hang or a sanitizer report. Seeds: the processor's own saved blocks.
#include "processor/UpdateChecker.h"
#include "processor/VelmoraProcessor.h"

#include <juce_events/juce_events.h>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
struct Harness
{
    Harness()
    {
        // Nothing leaves the machine: the update check goes to a closed local port.
        tarnwick::UpdateChecker::setServerForTesting ("https://127.0.0.1:9");
        processor = std::make_unique<velmora::VelmoraProcessor>();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<velmora::VelmoraProcessor> processor;
};

Harness& harness()
{
    static Harness made;
    return made;
}

// The blocks this processor writes, so the seeds follow the writer: the defaults, then every
// parameter moved and every console property set; and a corrupt block nested 2000 deep.
void writeSeeds (const juce::File& folder)
{
    velmora::VelmoraProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    folder.getChildFile ("seed_defaults").replaceWithData (block.getData(), block.getSize());

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (0.7f);
    processor.parameters.state.setProperty ("console", true, nullptr);
    processor.parameters.state.setProperty ("trackName", "Bass & \"DI\" <1>", nullptr);
    processor.parameters.state.setProperty ("consoleOrder", 3, nullptr);
    processor.getStateInformation (block);
    folder.getChildFile ("seed_customised").replaceWithData (block.getData(), block.getSize());

    juce::String nested ("<PARAMETERS>");
    for (int i = 0; i < 2000; ++i)
        nested << "<a>";
    block.reset();
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("PARAMETERS"), block);
    block.setSize (8);
    block.append (nested.toRawUTF8(), nested.getNumBytesAsUTF8() + 1);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) block.getSize() - 9);
    block.copyFrom (&length, 4, 4);
    folder.getChildFile ("seed_nested").replaceWithData (block.getData(), block.getSize());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    harness();
    for (int i = 1; i < *argc; ++i)
    {
        const juce::String argument ((*argv)[i]);
        if (argument.startsWithChar ('-'))
            continue;
        if (juce::File (argument).isDirectory())
            writeSeeds (juce::File (argument));
        break; // the first folder is the work corpus
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = *harness().processor;
    processor.setStateInformation (data, (int) size);

    // The notifications each block posts; also what a restored state hands the message thread.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return 0;
}
