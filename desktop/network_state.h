#pragma once

// Whether this machine is on a network. Any thread.

namespace ypk {

// True when a network interface other than loopback is up with an address.
bool isConnected();

} // namespace ypk
