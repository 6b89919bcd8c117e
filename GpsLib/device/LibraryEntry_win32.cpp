// Entry point of the Windows DLL. The library keeps no per-process or
// per-thread state that needs setting up or tearing down here.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
