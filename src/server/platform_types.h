// The few platform names that the server's portable parts (the status report's words) use.
// The server has them from the Windows headers; a native build of those parts (the fuzzers)
// has the sockets' from the host and the rest from here, with the values Windows gives them.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

typedef struct HWND__ *HWND;
typedef unsigned int UINT;

enum : long {
    FD_READ = 0x01,
    FD_WRITE = 0x02,
    FD_OOB = 0x04,
    FD_ACCEPT = 0x08,
    FD_CONNECT = 0x10,
    FD_CLOSE = 0x20,
};
#endif
