// Wire protocol between the library and the server: message numbers, function numbers,
// payload offsets and bounded encoders/decoders. Shared by the library, ZEM.exe and the
// test fake server, so both ends read the same layout.
//
// Every integer on the wire is little-endian; handles and ids travel as 32-bit values.
// Decoders check the length they were given before they read; none reads past the end.
#pragma once

#include "channel_wire.h"
#include "sockets_wire.h"
#include "lookups_wire.h"
#include "switch_wire.h"
#include "slot_wire.h"
