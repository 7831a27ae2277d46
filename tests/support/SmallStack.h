#pragma once

#include <pthread.h>
#include <cstddef>
#include <functional>
#include <stdexcept>

namespace velmora::test
{
// Runs `work` on a thread with a small stack and waits for it: a reader that recurses per level
// of a deeply nested document then crashes the test instead of passing on a large main stack.
inline void runOnSmallStack (const std::function<void()>& work, std::size_t stackBytes = 256 * 1024)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stackBytes);

    auto entry = [] (void* argument) -> void* {
        (*static_cast<const std::function<void()>*> (argument))();
        return nullptr;
    };
    pthread_t thread;
    const auto created = pthread_create (&thread, &attributes, entry, const_cast<std::function<void()>*> (&work));
    pthread_attr_destroy (&attributes);
    if (created != 0)
        throw std::runtime_error ("could not start a thread");
    pthread_join (thread, nullptr);
}
} // namespace velmora::test
