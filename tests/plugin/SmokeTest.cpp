#include "processor/VelmoraProcessor.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>

TEST (Smoke, ProcessorConstructs)
{
    velmora::VelmoraProcessor processor;
    EXPECT_EQ (processor.getName(), "Velmora");
}

TEST (Smoke, MessagesArePumped)
{
    bool ran = false;
    juce::MessageManager::callAsync ([&] { ran = true; });
    EXPECT_TRUE (velmora::test::pumpUntil ([&] { return ran; }));
}
