// What the status report shows of a socket: a copy taken from the socket table
// (SocketsCollect, SocketsInspect in sockets.h), readable without the table.
#pragma once

#include "platform_types.h"

#include <stdint.h>

namespace zem {

struct SocketEntry;
struct ProcessRecord;

enum SocketState {
    kSocketCreated,
    kSocketBound,
    kSocketListening,
    kSocketConnecting,
    kSocketConnected,
    kSocketPeerClosed,
};

struct SocketView {
    SocketEntry *entry;         // acquired between SocketsCollect and SocketsInspect
    const ProcessRecord *owner; // compared only
    uint32_t number;
    int type;
    SocketState state;
    bool hasLocal;
    bool hasPeer;
    sockaddr_in local;
    sockaddr_in peer;
    uint64_t sent;
    uint64_t received;
    HWND asyncWindow; // the selection holds only while asyncEvents is not 0
    UINT asyncMessage;
    long asyncEvents;
};

} // namespace zem
