// A module with nothing but a thread-local block of 48 bytes: once in every 64 the allocation for
// it lies 16 bytes into a page, just after the address sanitizer's header.
thread_local char block[48];

extern "C" __attribute__ ((visibility ("default"))) void* touchThreadLocalBlock()
{
    block[0] = 1;
    return block;
}
