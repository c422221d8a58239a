// The host's network adapters as the system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvid {

struct AdapterAddress {
    uint32_t address = 0;  // network order
    uint32_t mask = 0;     // network order
};

struct Adapter {
    std::string name;
    std::vector<AdapterAddress> addresses;
};

// Adapters that are up and running with IPv4 addresses, loopback left out,
// in the kernel's order. False when the list cannot be read.
bool ListAdapters(std::vector<Adapter>* adapters);

// The MTU of the adapter carrying this unicast address (network order), or 0.
int MtuOfAddress(uint32_t address);

}  // namespace corvid
