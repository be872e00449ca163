// The traced wait of zem_util.dll.
#pragma once

#include <windows.h>
#include <stdint.h>

#ifdef ZEM_UTIL_BUILD
#define ZEM_UTIL_API extern "C" __declspec(dllexport)
#else
#define ZEM_UTIL_API extern "C" __declspec(dllimport)
#endif

// Waits on `object` for at most `milliseconds`. While it waits, messages sent to the
// calling thread's windows are delivered; posted messages stay queued. Returns the
// standard wait result. Lines go to the viewer under `tag` when `traceMask` has POLL.
ZEM_UTIL_API DWORD __cdecl __ZEMWait(HANDLE object, DWORD milliseconds, const char *tag,
                                     uint32_t traceMask, const char *sourceFile, int line);
