// The sockets calls as the library sends them, spoken directly to a server worker, and their
// replies as the library reads them.
#pragma once

#include "server_client.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace zemtest {

// One registered client thread: its server worker window and its id.
struct Caller {
    ClientWindow *client;
    HWND worker;
    DWORD tid;
};

typedef std::vector<uint8_t> Bytes;

// Sends a request and returns at once: the server answers when the call is done.
bool Post(const Caller &caller, uint32_t function, const Bytes &payload);
// The caller's next reply; false when none came within the usual wait.
bool Await(const Caller &caller, Bytes *reply);
// Post, then Await; an empty reply when none came.
Bytes Call(const Caller &caller, uint32_t function, const Bytes &payload);

// ---- request payloads ----
Bytes Ints(std::initializer_list<int32_t> fields);
sockaddr_in Loopback(uint16_t port);
Bytes AddressPayload(int32_t s, const sockaddr_in &address, int32_t length = 16);
Bytes DataPayload(int32_t s, const std::string &data, int32_t flags = 0,
                  const sockaddr_in *to = nullptr);
Bytes SetOptPayload(int32_t s, int32_t level, int32_t name, const void *value, size_t size);
// select: the three sets of client numbers and the timeout in ms, or none when negative.
Bytes SelectPayload(const std::vector<uint32_t> &read, const std::vector<uint32_t> &write,
                    const std::vector<uint32_t> &except, int timeoutMs);

// ---- replies ----
struct CallStatus {
    int32_t result;
    int32_t error;
    size_t size; // of the whole reply
};
// A reply shorter than a StatusReply reads as result -99 with error -99.
CallStatus StatusOf(const Bytes &reply);
// The int32 at offset 0 (-99 when short).
int32_t IntOf(const Bytes &reply);
// AddressReply: its address (length included) as sent.
sockaddr_in AddressOf(const Bytes &reply, int32_t *length);
// DataReply: the data and the sender address; "" when the reply is malformed.
std::string DataOf(const Bytes &reply, sockaddr_in *from = nullptr);
// SelectReply: set k (0 read, 1 write, 2 except) as client numbers.
std::vector<uint32_t> SelectSetOf(const Bytes &reply, int k);
// ioctlsocket reply: the argument value.
int32_t IoctlValueOf(const Bytes &reply);

// ---- the calls, each awaited ----
// A caller and the status of its last call, which the calls below fill.
struct Sockets {
    Caller caller;
    CallStatus last;
};
inline Sockets SocketsFor(ClientWindow *client, HWND worker, DWORD tid) {
    Sockets s = {{client, worker, tid}, {0, 0, 0}};
    return s;
}
// The new socket's number, -1 on failure (then `last` tells why).
int32_t Open(Sockets &s, int type = SOCK_STREAM, int af = AF_INET);
// A TCP socket listening on 127.0.0.1 with a free port; *port receives the port.
int32_t Listener(Sockets &s, uint16_t *port);
// A UDP socket bound to 127.0.0.1 with a free port.
int32_t Datagram(Sockets &s, uint16_t *port);
CallStatus Bind(Sockets &s, int32_t sock, const sockaddr_in &address);
CallStatus Listen(Sockets &s, int32_t sock, int backlog = 5);
CallStatus Connect(Sockets &s, int32_t sock, const sockaddr_in &address);
int32_t Accept(Sockets &s, int32_t sock, sockaddr_in *from = nullptr);
CallStatus CloseSocket(Sockets &s, int32_t sock);
CallStatus Shutdown(Sockets &s, int32_t sock, int how);
CallStatus Send(Sockets &s, int32_t sock, const std::string &data, int32_t flags = 0);
CallStatus SendTo(Sockets &s, int32_t sock, const std::string &data, const sockaddr_in &to);
// The data, or "" with `last` telling the result (0 for the end of a stream).
std::string Recv(Sockets &s, int32_t sock, int32_t len = 4096, int32_t flags = 0);
std::string RecvFrom(Sockets &s, int32_t sock, int32_t len, sockaddr_in *from);
// Receives until `total` bytes came or the stream ended or failed.
std::string RecvAll(Sockets &s, int32_t sock, size_t total);
sockaddr_in SockName(Sockets &s, int32_t sock);
sockaddr_in PeerName(Sockets &s, int32_t sock);
// ioctlsocket: the value after the command.
int32_t Ioctl(Sockets &s, int32_t sock, long command, int32_t value);
CallStatus AsyncSelect(Sockets &s, int32_t sock, HWND window, UINT message, long events);
CallStatus Startup(Sockets &s);
CallStatus Cleanup(Sockets &s);
int32_t LastError(Sockets &s);

// A window of this process, on a thread of its own, that records the messages it is posted
// with one message number, as an application's window records its socket events.
struct EventWindow {
    HWND window;
    HANDLE thread;
    UINT message;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<WPARAM, LPARAM>> events;
};
bool EventWindowStart(EventWindow *events, UINT message);
void EventWindowStop(EventWindow *events);
// The next event for socket `number` (others stay queued); false when none came within
// `ms`.
bool NextEvent(EventWindow *events, uint32_t number, LPARAM *event, DWORD ms = kWaitMs);
// The next `wanted` event for the socket, passing over its others (an application must
// take an extra FD_READ or FD_WRITE in its stride).
bool NextEventOf(EventWindow *events, uint32_t number, long wanted, LPARAM *event);

} // namespace zemtest
