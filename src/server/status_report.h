// The words of the status report: a picture of what the server holds, taken by admin.cpp,
// written as text lines or as one JSON document. Plain records and functions, so that the
// layout and its limits can be tested without a server.
#pragma once

#include "channel_wire.h"
#include "socket_view.h"
#include "switch_model.h"

#include <string>
#include <vector>

namespace zem {

struct ThreadView {
    uint32_t tid;
    HWND window; // the worker's; 0 until it is created
    bool ending;
};

struct ProcessView {
    const ProcessRecord *record; // compared with SocketView::owner only
    uint32_t pid;
    int32_t started;
    int32_t sockets;
    bool gone;
    std::string program; // UTF-8; "" when unknown
    std::vector<ThreadView> threads;
};

// The capture of the traffic (capture.h): the last one's file and counts while none runs.
struct CaptureView {
    bool on = false;
    std::string file;     // "" before the first capture
    uint64_t packets = 0; // written
    uint64_t bytes = 0;   // of the files
    uint64_t drops = 0;   // packets that could not be queued or written
};

struct Holdings {
    uint32_t serverPid;
    std::string version;
    uint32_t threadLimit = 0;    // the most client threads served at once
    uint32_t threadsRefused = 0; // registrations refused since the start
    std::vector<ProcessView> processes;
    std::vector<SocketView> sockets;               // in client number order
    std::vector<SwitchRegistration> registrations; // module names in UTF-8
    CaptureView capture;
};

// The report in `format` (kStatusText or kStatusJson), at most `capacity` - 1 characters,
// always terminated; returns its length. A process with all it holds, and a registration,
// is written whole or not at all; what does not fit is counted in the last line.
size_t StatusReportWrite(const Holdings &h, uint32_t format, char *text, size_t capacity);

} // namespace zem
