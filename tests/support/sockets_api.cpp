/*
 * Fills a table of function pointers from one loaded module by export ordinal, with one resolver
 * carrying the error state across the lookups. A missing ordinal does not stop the run: its member
 * becomes null, the later ones are still looked up, and the result is false.
 */
#include "sockets_api.h"

#include "ordinal_resolver.h"

namespace zemtest {

bool LoadSocketsApi(HMODULE module, SocketsApi *out, std::string *error) {
    OrdinalResolver resolve{module, error, true};
    // The member's type decides the cast, so a wrong number would bind another function without an
    // error here.
    resolve(1, &out->accept);
    resolve(2, &out->bind);
    resolve(3, &out->closesocket);
    resolve(4, &out->connect);
    resolve(5, &out->getpeername);
    resolve(6, &out->getsockname);
    resolve(7, &out->getsockopt);
    resolve(8, &out->htonl);
    resolve(9, &out->htons);
    resolve(10, &out->inet_addr);
    resolve(11, &out->inet_ntoa);
    resolve(12, &out->ioctlsocket);
    resolve(13, &out->listen);
    resolve(14, &out->ntohl);
    resolve(15, &out->ntohs);
    resolve(16, &out->recv);
    resolve(17, &out->recvfrom);
    resolve(18, &out->select);
    resolve(19, &out->send);
    resolve(20, &out->sendto);
    resolve(21, &out->setsockopt);
    resolve(22, &out->shutdown);
    resolve(23, &out->socket);
    resolve(57, &out->gethostname);
    resolve(101, &out->asyncSelect);
    resolve(151, &out->fdIsSet);
    resolve(1121, &out->icmpMessage);
    return resolve.ok;
}

} // namespace zemtest
