#pragma once

// The few system calls the engine's own threads need, so that the engine needs no JUCE.
namespace velmora
{
// [the named thread] Names the calling thread for debuggers and profilers: in full on Windows
// (where the system has no call for it, as before Windows 10 1607, nothing happens), its first
// 15 characters on Linux (the system's limit).
void setCurrentThreadName (const char* name);

// [the thread concerned] What a high-priority JUCE thread gets: above normal on Windows. Linux
// and other systems keep the default, as JUCE does for threads that are not real-time. False when
// the priority was left as it was (also when Windows refuses it: the thread then runs at normal).
bool raiseCurrentThreadPriority();

// [any thread] Gives up the rest of the calling thread's time slice (Sleep (0) on Windows).
void yieldTimeSlice();

// [any thread] Keeps the module that holds this code loaded until the process ends, for a thread
// of it that is left running when its owner goes: unloaded under it, the thread would crash.
void keepThisModuleLoaded();
} // namespace velmora
