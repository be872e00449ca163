// Reply payloads as the server lays them out, built with the protocol module's encoders.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace zemtest {

using Bytes = std::vector<uint8_t>;

// StatusReply {int32 result, int32 error}.
Bytes StatusBytes(int32_t result, int32_t error);

// The fields of a WSAStartup reply.
struct StartupFields {
    uint16_t version;
    uint16_t highVersion;
    std::string description;
    std::string status;
    uint16_t maxSockets;
    uint16_t maxUdpDg;
    std::string vendor;
};

StartupFields DefaultStartupFields(uint16_t version);
// A whole WSAStartup reply; a non-zero result still carries the image, as a careless server might.
Bytes StartupPayload(int32_t result, const StartupFields &fields);

} // namespace zemtest
