/*
 * Pins down the processor's saved-state format and how setStateInformation treats good, damaged
 * and partial blocks. Helpers build blocks by hand in the host layout: four-byte magic,
 * little-endian length, XML text and a trailing zero. Other helpers read and load state and set
 * recognisable values plus the console properties on the parameter tree. The tests compare whole
 * blocks byte for byte and round-trip parameters and properties. They also check that a refused
 * block leaves the state unchanged yet still posts one registry notification of each kind, and
 * that a partial block touches only the parameters it names.
 */
#include "processor/VelmoraProcessor.h"
#include "support/MessagePump.h"
#include "support/ProcessorParameters.h"
#include "support/RegistryProbe.h"
#include "support/SmallStack.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using velmora::VelmoraProcessor;
using velmora::test::plainValue;
using velmora::test::setPlain;
using Bytes = std::vector<unsigned char>;

// This holds the plain default of each of the 21 parameter ids. Because std::map keeps its keys
// sorted by byte, both the expected XML order and the order of allValues follow from it.
const std::map<std::string, float> defaultValues {
    // clang-format off
    { "band1Freq", 4 }, { "band1Gain", 5 }, { "band1Shelf", 0 }, { "band2Freq", 4 }, { "band2Gain", 5 },
    { "band3Freq", 4 }, { "band3Gain", 5 }, { "band3Shelf", 0 }, { "bandpassIn", 0 }, { "eqIn", 1 },
    { "band1FreqR", 4 }, { "band1GainR", 5 }, { "band1ShelfR", 0 }, { "band2FreqR", 4 }, { "band2GainR", 5 },
    { "band3FreqR", 4 }, { "band3GainR", 5 }, { "band3ShelfR", 0 }, { "stereoMode", 1 }, { "inputGain", 0 },
    { "outputGain", 0 },
};

Bytes stateOf (VelmoraProcessor& processor)
{
    juce::MemoryBlock block;
    // clang-format on
    processor.getStateInformation (block);
    const auto* data = static_cast<const unsigned char*> (block.getData());
    // The block is copied into a byte vector so that two states can be compared with == and sliced
    // by iterator.
    return Bytes (data, data + block.getSize());
}

void load (VelmoraProcessor& processor, const Bytes& bytes)
{
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

// A block as the host stores it: magic, little-endian length, text, zero byte.
Bytes makeBlock (const std::string& text, const char* magic = "VC2!")
{
    // Only the first four bytes of magic are used.
    Bytes bytes (magic, magic + 4);
    const auto length = static_cast<uint32_t> (text.size());
    // The length is written least significant byte first: a 300-byte text gives 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back (static_cast<unsigned char> ((length >> shift) & 0xff));
    bytes.insert (bytes.end(), text.begin(), text.end());
    // The terminating zero is not counted in the length, so a block is always 4 + 4 + text + 1
    // bytes long.
    bytes.push_back (0);
    return bytes;
}

std::string repeat (const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

// Collecting id and plain value into a map lets two processors be compared in one assertion, with
// a readable diff on failure.
std::map<std::string, float> allValues (VelmoraProcessor& processor)
{
    std::map<std::string, float> values;
    for (const auto& entry : defaultValues)
        values[entry.first] = plainValue (processor, entry.first.c_str());
    return values;
}

// Gives the processor non-default values and all three console properties.
void customise (VelmoraProcessor& processor)
{
    // Each value differs from its default, and outputGain is not a whole number. The track name
    // contains & and " so that XML escaping is exercised.
    setPlain (processor, "band1Gain", 9);
    setPlain (processor, "band3FreqR", 6);
    setPlain (processor, "band1Shelf", 1);
    setPlain (processor, "eqIn", 0);
    setPlain (processor, "stereoMode", 2);
    setPlain (processor, "inputGain", -7.5f);
    setPlain (processor, "outputGain", 12.3f);
    processor.parameters.state.setProperty ("console", true, nullptr);
    processor.parameters.state.setProperty ("trackName", "Bass & \"DI\"", nullptr);
    processor.parameters.state.setProperty ("consoleOrder", 3, nullptr);
}
} // namespace

TEST (ProcessorState, FreshBlockByteForByte)
{
    VelmoraProcessor processor;
    const auto bytes = stateOf (processor);

    // Reference text: the ids in character-code order, plain values as the tree writes doubles.
    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>";
    // Appending ".0" to the integer only reproduces the tree's text because every default is a
    // whole number, for example 4 becomes "4.0".
    for (const auto& [id, value] : defaultValues) // std::map iterates in byte order
        expected += "<PARAM id=\"" + id + "\" value=\"" + std::to_string (static_cast<int> (value)) + ".0\"/>";
    expected += "</PARAMETERS>";

    EXPECT_EQ (bytes, makeBlock (expected));
    ASSERT_GT (bytes.size(), 9u);
    // The four header bytes are reassembled as a little-endian length, independent of the
    // machine's byte order.
    const uint32_t length = uint32_t (bytes[4]) | (uint32_t (bytes[5]) << 8) | (uint32_t (bytes[6]) << 16) | (uint32_t (bytes[7]) << 24);
    // Nine is 4 bytes of magic, 4 bytes of length and the 1 terminating byte.
    EXPECT_EQ (length, bytes.size() - 9);
    EXPECT_EQ (bytes.back(), 0);
}

TEST (ProcessorState, RoundTripRestoresParametersAndConsoleProperties)
{
    VelmoraProcessor source;
    customise (source);
    const auto bytes = stateOf (source);

    // Skipping the 8 header bytes and the trailing zero leaves only the XML text.
    const std::string text (bytes.begin() + 8, bytes.end() - 1);
    // The console properties must appear as attributes of the root in the order they were set,
    // with & and " written as entities.
    EXPECT_NE (text.find ("<PARAMETERS console=\"1\" trackName=\"Bass &amp; &quot;DI&quot;\" consoleOrder=\"3\">"),
               std::string::npos)
        << text;
    // The whole document is on one line; the only separator after the declaration is the space
    // seen in the fresh-block test.
    EXPECT_EQ (text.find ('\n'), std::string::npos);

    VelmoraProcessor target;
    load (target, bytes);
    EXPECT_EQ (allValues (target), allValues (source));
    // 12.3 is checked on its own because it is the only value that is not a whole number and could
    // lose precision in text.
    EXPECT_FLOAT_EQ (plainValue (target, "outputGain"), 12.3f);
    const auto& state = target.parameters.state;
    EXPECT_TRUE (static_cast<bool> (state.getProperty ("console")));
    EXPECT_EQ (state.getProperty ("trackName").toString(), "Bass & \"DI\"");
    EXPECT_EQ (static_cast<int> (state.getProperty ("consoleOrder")), 3);
    // A loaded state saves back to exactly the same bytes.
    EXPECT_EQ (stateOf (target), bytes);
}

TEST (ProcessorState, RefusedBlocksChangeNothingAndStillNotify)
{
    VelmoraProcessor reference;
    // The band2Gain value 0 differs from the customised processor below, so any case that was
    // wrongly accepted would show up as a changed state.
    setPlain (reference, "band2Gain", 0);
    const auto valid = stateOf (reference);

    // This builds an otherwise valid one-parameter document whose root element has the given name.
    auto withRoot = [] (const std::string& root) {
        return makeBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + "><PARAM id=\"band2Gain\" value=\"0.0\"/></" + root + ">");
    };
    // The memcpy copies the native bytes of length over the length field, so the result matches
    // the block layout on little-endian machines.
    auto withLength = [&] (uint32_t length) {
        auto bytes = valid;
        std::memcpy (bytes.data() + 4, &length, 4);
        return bytes;
    };

    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "four bytes", Bytes (valid.begin(), valid.begin() + 4) },
        { "eight bytes", Bytes (valid.begin(), valid.begin() + 8) },
        { "another magic", makeBlock (std::string (valid.begin() + 8, valid.end() - 1), "VC1!") },
        { "length zero", withLength (0) },
        { "negative length", withLength (0x80000000u) },
        { "not xml", makeBlock ("band2Gain=0") },
        { "empty text", makeBlock ("") },
        { "another root", withRoot ("STATE") },
        // A corrupt project: the reader would recurse once per level, far past any thread's stack.
        { "nested 100000 deep", makeBlock ("<PARAMETERS>" + repeat ("<a>", 100000)) },
        { "well formed, nested past the limit", makeBlock ("<PARAMETERS>" + repeat ("<a>", 300) + repeat ("</a>", 300)
                                                           + "<PARAM id=\"band2Gain\" value=\"0.0\"/></PARAMETERS>") },
        // The reader expands this entity into itself without end; a saved state never has a document type.
        { "self-expanding entity", makeBlock ("<!DOCTYPE PARAMETERS [<!ENTITY x \"&?x;\">]><PARAMETERS trackName=\"&x;\"/>") },
        // Text after a processing instruction inside an element: the reader would loop for ever.
        { "processing instruction inside", makeBlock ("<PARAMETERS><?x?>b</PARAMETERS>") },
        // A three-byte lead before the closing quote: the reader would step over the text's end.
        { "broken UTF-8 at the end", makeBlock ("<PARAMETERS trackName=\"x\xe8\"") },
        { "broken UTF-8 inside", makeBlock ("<PARAMETERS\xe8trackName=\"x\"/>") },
    };

    // The processor is customised so that a refused block must leave the non-default values and
    // console properties intact.
    VelmoraProcessor processor;
    customise (processor);
    const auto before = stateOf (processor);
    velmora::test::RegistryProbe probe;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Queued notifications from earlier steps are drained before the reset, so the probe
        // counts only what this load posts.
        velmora::test::pumpMessages (std::chrono::milliseconds (5));
        probe.reset();
        // On a small stack, unbounded recursion in the reader crashes the test instead of passing
        // by luck on a large stack.
        velmora::test::runOnSmallStack ([&] { load (processor, c.bytes); });
        EXPECT_EQ (stateOf (processor), before);

        // The test waits until one notification of each kind has arrived, then pumps another 20 ms
        // so that any duplicate would also be counted.
        EXPECT_TRUE (velmora::test::pumpUntil ([&] { return probe.instances >= 1 && probe.trackNames >= 1; }));
        velmora::test::pumpMessages (std::chrono::milliseconds (20));
        EXPECT_EQ (probe.instances, 1);
        EXPECT_EQ (probe.trackNames, 1);
    }
}

TEST (ProcessorState, LengthBeyondTheDataIsCutToWhatIsPresent)
{
    VelmoraProcessor source;
    customise (source);
    auto bytes = stateOf (source);
    // The length field claims four times the real size, so the loader must fall back to the bytes
    // actually present.
    const uint32_t tooLong = static_cast<uint32_t> (bytes.size()) * 4;
    std::memcpy (bytes.data() + 4, &tooLong, 4);

    VelmoraProcessor target;
    load (target, bytes);
    EXPECT_EQ (allValues (target), allValues (source));
}

TEST (ProcessorState, LowerCaseRootIsAccepted)
{
    VelmoraProcessor source;
    customise (source);
    auto bytes = stateOf (source);
    // The text still carries the binary header, but the tags are ASCII and keep their length when
    // lowercased. The length field therefore stays correct after replace.
    std::string text (bytes.begin(), bytes.end());
    for (const auto* tag : { "<PARAMETERS", "</PARAMETERS" })
    {
        // "<PARAMETERS" cannot match a "<PARAM " element, so find lands on the root's opening tag.
        const auto at = text.find (tag);
        ASSERT_NE (at, std::string::npos);
        const std::string lower = juce::String (tag).toLowerCase().toStdString();
        text.replace (at, lower.size(), lower);
    }

    VelmoraProcessor target;
    load (target, Bytes (text.begin(), text.end()));
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (target.parameters.state.getProperty ("trackName").toString(), "Bass & \"DI\"");
}

TEST (ProcessorState, PartialBlocksIgnoreUnknownIdsAndKeepMissingParameters)
{
    VelmoraProcessor processor;
    setPlain (processor, "stereoMode", 2);
    setPlain (processor, "band3Gain", 8);
    stateOf (processor); // the host saved once, so nothing is pending

    // Every change the host hears of, and every value the audio thread could read meanwhile.
    struct HostListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
        {
            // The index is mapped back to its id, on the basis that every parameter is a
            // RangedAudioParameter.
            const auto& id = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index])->getParameterID();
            ++changes[id.toStdString()];
            if (id == "stereoMode")
                stereoModesSeen.push_back (static_cast<VelmoraProcessor*> (p)->parameters.getRawParameterValue (id)->load());
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<std::string, int> changes;
        std::vector<float> stereoModesSeen;
    } host;
    processor.addListener (&host);

    // The block names one known id with a value, one unknown id, and band3Gain without a value.
    load (processor, makeBlock ("<PARAMETERS><PARAM id=\"band1Gain\" value=\"8.0\"/>"
                                "<PARAM id=\"noSuchParameter\" value=\"3.0\"/>"
                                "<PARAM id=\"band3Gain\"/></PARAMETERS>"));
    // The listener is removed right after the load, so it counts only this load and is not left
    // registered when it is destroyed before the processor.
    processor.removeListener (&host);

    EXPECT_FLOAT_EQ (plainValue (processor, "band1Gain"), 8);
    EXPECT_FLOAT_EQ (plainValue (processor, "band3Gain"), 5); // a PARAM without value takes the default
    EXPECT_FLOAT_EQ (plainValue (processor, "stereoMode"), 2);

    // A parameter the block does not mention is never touched: not reset and restored, no notification.
    EXPECT_EQ (host.changes.count ("stereoMode"), 0u);
    EXPECT_TRUE (host.stereoModesSeen.empty());
    // Each named known id notifies exactly once, and the unknown id notifies nothing.
    EXPECT_EQ (host.changes, (std::map<std::string, int> { { "band1Gain", 1 }, { "band3Gain", 1 } }));

    // The kept value travels in the next block too.
    VelmoraProcessor second;
    load (second, stateOf (processor));
    EXPECT_FLOAT_EQ (plainValue (second, "stereoMode"), 2);
    EXPECT_FLOAT_EQ (plainValue (second, "band1Gain"), 8);

    // The loaded order stays; missing parameters are appended after it, in id order.
    const auto& tree = processor.parameters.state;
    // The count is the 3 children from the block plus the 19 known ids it did not name (21 minus
    // band1Gain and band3Gain).
    ASSERT_EQ (tree.getNumChildren(), 22);
    EXPECT_EQ (tree.getChild (0).getProperty ("id").toString(), "band1Gain");
    EXPECT_EQ (tree.getChild (1).getProperty ("id").toString(), "noSuchParameter");
    // Child 3 is the first appended id, band1Freq, which is the smallest of the missing ids; child
    // 21 is the largest, stereoMode.
    EXPECT_EQ (tree.getChild (3).getProperty ("id").toString(), "band1Freq");
    EXPECT_EQ (tree.getChild (21).getProperty ("id").toString(), "stereoMode");
}
