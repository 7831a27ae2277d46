#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sanitizer/lsan_interface.h>
#include <string>
#include <vector>

// The leak check scans every thread's blocks of the modules it loaded. Where it cannot tell a
// block's size, the sanitizers' runtime (clang 14, gcc 12) reads one from the 16 bytes before the
// block when the block lies 16 bytes into a page; a block from the sanitizer's own allocator lies
// there just after its header, and the check then scans a range that is not mapped and dies. The
// program turns those guesses off (ClapTestMain.cpp); this loads enough modules for one to come up.
TEST (ClapHostProcess, LeakCheckSurvivesManyLoadedModulesWithThreadLocalBlocks)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-tls-XXXXXX").string();
    ASSERT_NE (mkdtemp (pattern.data()), nullptr);
    const std::filesystem::path folder (pattern);

    // Each copy is a module of its own to the loader, with its own block on this thread; blocks
    // of the block's size held in between move each next block along the page.
    std::vector<void*> modules;
    std::vector<std::unique_ptr<char[]>> spacers;
    for (int i = 0; i < 400; ++i)
    {
        for (int j = 0; j < i % 64; ++j)
            spacers.push_back (std::make_unique<char[]> (48));
        const auto path = folder / ("copy" + std::to_string (i) + ".so");
        std::filesystem::copy_file (VELMORA_THREAD_LOCAL_MODULE_PATH, path);
        void* module = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        modules.push_back (module);
        const auto touch = reinterpret_cast<void* (*) ()> (dlsym (module, "touchThreadLocalBlock"));
        ASSERT_NE (touch, nullptr);
        EXPECT_NE (touch(), nullptr);
    }

    EXPECT_EQ (__lsan_do_recoverable_leak_check(), 0);

    for (auto* module : modules)
        dlclose (module);
    std::filesystem::remove_all (folder);
}
