/*
 * Small socket helpers that report failure through their results; only Fail prints.
 */
#include "client_sockets.h"

#include <stdio.h>
#include <string.h>

namespace e2e_client {

int Fail(const char *call) {
    // The error code is read before printf runs, so printing cannot change it.
    printf("%s failed: %d\n", call, WSAGetLastError());
    return kExitSocketFailed;
}

sockaddr_in Loopback(u_short port) {
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    return address;
}

bool SendAll(SOCKET s, const char *data, int length) {
    while (length > 0) {
        // send may take only part of the data; the loop goes on from the first unsent byte.
        int n = send(s, data, length, 0);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool ReceiveAll(SOCKET s, char *data, int length) {
    while (length > 0) {
        int n = recv(s, data, length, 0);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

char StreamByte(unsigned seed, unsigned index) {
    // Without the + 1, seed 0 at index 0 would hash to 0.
    unsigned h = (index + 1) * 2654435761u ^ seed * 40503u;
    h ^= h >> 13;
    return char(h * 2246822519u >> 24);
}

} // namespace e2e_client
