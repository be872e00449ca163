// A client process for the tests: registers two threads with the running server, starts
// Windows Sockets, says so through the named event given on its command line, then waits
// to be killed.
#include "server_client.h"

using namespace zemtest;

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    HWND server = FindWindowA(zem::kServerWindowName, zem::kServerWindowName);
    static ClientWindow client;
    SpareThread spare;
    if (!ready || !server || !ClientStart(&client) || !SpareStart(&spare))
        return 3;
    HWND own = Register(&client, server, GetCurrentThreadId());
    HWND other = Register(&client, server, spare.id);
    if (!own || !other || !SendScalar(&client, own, zem::kFnStartup, 0x0101) ||
        WaitIntReply(&client, GetCurrentThreadId(), -1) != 0)
        return 4;
    SetEvent(ready);
    Sleep(INFINITE);
    return 0;
}
