// The tests read the server's status report with the reader the monitor uses.
#pragma once

#include "json_reader.h"

namespace zemtest {
using zem::Json;
using zem::JsonFind;
using zem::JsonRead;
} // namespace zemtest
