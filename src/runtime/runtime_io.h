#pragma once
// The runtime's io_context, for servers and streams (LAN IPC, relays).
// Include only where Asio is needed.
#include "runtime/asio.h"

namespace qv {

// Started on first use with a few threads; runs for the life of the process.
boost::asio::io_context& runtime_io();

}  // namespace qv
