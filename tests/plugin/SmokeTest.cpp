/*
 * Checks that a call posted to the message queue runs once messages are pumped.
 */
#include "support/MessagePump.h"
#include <gtest/gtest.h>

TEST (Smoke, MessagesArePumped)
{
    bool ran = false;
    juce::MessageManager::callAsync ([&] { ran = true; });
    EXPECT_TRUE (velmora::test::pumpUntil ([&] { return ran; }));
}
