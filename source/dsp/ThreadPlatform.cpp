/*
 * Wraps the platform calls that name the calling thread, raise its priority, give up its time
 * slice and pin this module in memory. Windows and Linux have real versions of each. On other
 * systems naming and pinning do nothing, raising the priority returns false and yielding uses
 * std::this_thread::yield. moduleAnchor gives the pinning calls an address known to lie inside
 * this module.
 */
#include "dsp/ThreadPlatform.h"

#if defined(_WIN32)
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>

 #include <string>
#elif defined(__linux__)
 #include <dlfcn.h>
 #include <pthread.h>
#endif

#include <thread>

namespace velmora
{
namespace
{
// An address inside this module.
const char moduleAnchor = 0;
} // namespace

#if defined(_WIN32)
void setCurrentThreadName (const char* name)
{
    // Looked up, not linked: older Windows and MinGW's import libraries may lack it.
    using SetThreadDescriptionCall = HRESULT (WINAPI*) (HANDLE, PCWSTR);
    // A static, so the lookup runs once, on the first call.
    static const auto setDescription = reinterpret_cast<SetThreadDescriptionCall> (
        reinterpret_cast<void (*)()> (::GetProcAddress (::GetModuleHandleW (L"kernel32.dll"), "SetThreadDescription")));
    if (setDescription == nullptr)
        return;

    // With a length of -1 the terminator counts as input, so length includes it, and the second
    // call fills that many wide characters.
    const int length = ::MultiByteToWideChar (CP_UTF8, 0, name, -1, nullptr, 0);
    if (length <= 0)
        return;
    std::wstring wide ((size_t) length, L'\0');
    ::MultiByteToWideChar (CP_UTF8, 0, name, -1, wide.data(), length);
    setDescription (::GetCurrentThread(), wide.c_str());
}

bool raiseCurrentThreadPriority()
{
    return ::SetThreadPriority (::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL) != 0;
}

void yieldTimeSlice() { ::Sleep (0); }

void keepThisModuleLoaded()
{
    // FROM_ADDRESS finds the module that holds moduleAnchor, and PIN keeps it loaded until the
    // process ends, whatever later tries to free it.
    HMODULE module = nullptr;
    ::GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR> (&moduleAnchor), &module);
}
#elif defined(__linux__)
void setCurrentThreadName (const char* name)
{
    char shortName[16] {};
    // Copies at most 15 characters; the initialiser supplies the closing zero.
    for (size_t i = 0; i + 1 < sizeof (shortName) && name[i] != '\0'; ++i)
        shortName[i] = name[i];
    pthread_setname_np (pthread_self(), shortName);
}

bool raiseCurrentThreadPriority() { return false; }

void yieldTimeSlice() { std::this_thread::yield(); }

void keepThisModuleLoaded()
{
    // Opening the module again with RTLD_NODELETE keeps it past every dlclose; the handle is
    // never closed.
    Dl_info info {};
    // RTLD_NOLOAD only opens a module that is already loaded, so this call loads nothing new.
    if (dladdr (&moduleAnchor, &info) != 0 && info.dli_fname != nullptr)
        dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void setCurrentThreadName (const char*)
{}

bool raiseCurrentThreadPriority() { return false; }

void yieldTimeSlice() { std::this_thread::yield(); }

void keepThisModuleLoaded() {}
#endif
} // namespace velmora
