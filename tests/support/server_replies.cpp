/*
 * Turns plain field values into reply bytes by sizing a buffer and letting the protocol encoders
 * write into it.
 */
#include "server_replies.h"

#include "protocol.h"

namespace zemtest {

Bytes StatusBytes(int32_t result, int32_t error) {
    Bytes b(zem::kStatusReplySize);
    zem::StatusEncode(b.data(), result, error);
    return b;
}

StartupFields DefaultStartupFields(uint16_t version) {
    return StartupFields{version, 0x0101, "Fake sockets server", "Running",
                         256,     8192,   "fake vendor"};
}

Bytes StartupPayload(int32_t result, const StartupFields &fields) {
    zem::StartupData data{};
    data.version = fields.version;
    data.highVersion = fields.highVersion;
    // copy() adds no terminator; the zeroed struct and the one byte held back supply it, and
    // longer text is cut.
    fields.description.copy(data.description, sizeof data.description - 1);
    fields.status.copy(data.status, sizeof data.status - 1);
    data.maxSockets = fields.maxSockets;
    data.maxUdpDg = fields.maxUdpDg;
    // The struct only borrows the vendor bytes, so `fields` must stay alive until the encoding is
    // done.
    data.vendor = reinterpret_cast<const uint8_t *>(fields.vendor.data());
    data.vendorLength = fields.vendor.size();
    Bytes b(zem::kStartupOffVendor + fields.vendor.size());
    b.resize(zem::StartupEncode(b.data(), b.size(), result, data));
    return b;
}

} // namespace zemtest
