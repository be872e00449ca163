// What the modes of e2e_client share: the exit status of a failed call, 127.0.0.1
// addresses, sending and receiving a whole buffer, and the bytes of a checkable stream.
#pragma once

#include <winsock.h>

namespace e2e_client {

constexpr int kExitSocketFailed = 5;

// Prints "<call> failed: <WSAGetLastError>" and gives the exit status for it.
int Fail(const char *call);
sockaddr_in Loopback(u_short port);
bool SendAll(SOCKET s, const char *data, int length);
// False when the peer closes or a call fails before `length` bytes have come.
bool ReceiveAll(SOCKET s, char *data, int length);
// Bytes that depend on their place in the stream: a lost, repeated or reordered piece
// shows as a difference.
char StreamByte(unsigned seed, unsigned index);

} // namespace e2e_client
