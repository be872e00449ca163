/*
 * Loads the DLL from a given path and fills a Wsock32 with function pointers found by ordinal,
 * stopping at the first failure with a text that says which step failed.
 */
#include "library.h"

#include "environment.h"

namespace zemtest {

namespace {

// Fn is deduced from the field passed in, and the cast checks nothing: a typedef that disagrees
// with the export still compiles and goes wrong only when called.
template <typename Fn> bool Resolve(HMODULE module, WORD ordinal, Fn *out, std::string *error) {
    FARPROC p = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    if (!p) {
        *error = "no export at ordinal " + std::to_string(ordinal);
        return false;
    }
    *out = reinterpret_cast<Fn>(reinterpret_cast<void *>(p));
    return true;
}

} // namespace

std::string LibraryPath() {
    return ProgramDirFile("wsock32.dll");
}

bool LoadWsock32(const std::string &path, Wsock32 *out, std::string *error) {
    *out = Wsock32{};
    out->module = LoadLibraryA(path.c_str());
    if (!out->module) {
        *error = "LoadLibrary(" + path + ") failed, error " + std::to_string(GetLastError());
        return false;
    }
    // The && chain ends at the first missing ordinal, so error names that one and the later
    // pointers stay null from the reset above.
    return Resolve(out->module, kOrdIpcTrace, &out->ipcTrace, error) &&
           Resolve(out->module, kOrdGetLastError, &out->getLastError, error) &&
           Resolve(out->module, kOrdSetLastError, &out->setLastError, error) &&
           Resolve(out->module, kOrdCancelBlockingCall, &out->cancelBlockingCall, error) &&
           Resolve(out->module, kOrdIsBlocking, &out->isBlocking, error) &&
           Resolve(out->module, kOrdStartup, &out->startup, error) &&
           Resolve(out->module, kOrdCleanup, &out->cleanup, error);
}

} // namespace zemtest
