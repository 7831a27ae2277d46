#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora::host
{
// Opens the plug-in's editor in a window of its own, as a DAW does, lets it settle and writes
// a PNG of what the window shows. Needs an X display. Returns an error text, or "" with the
// size of the picture in `width` and `height`.
juce::String saveEditorPicture (juce::AudioPluginInstance& instance, int requestedWidth, int requestedHeight,
                                const juce::File& png, int& width, int& height);
} // namespace velmora::host
