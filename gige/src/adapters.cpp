/*
 * Lists the host's usable IPv4 adapters and looks up the MTU of the one that carries a given
 * address. The lookup goes through the same list, so an adapter that is down, or the loopback,
 * yields 0. Nothing is cached; each call asks the system again.
 */
#include "adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace corvid {

bool ListAdapters(std::vector<Adapter>* adapters) {
    adapters->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = it->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        // The system gives one entry per address, so entries of the same name are gathered into
        // one adapter. The pointer is found anew each round because push_back may move the
        // elements.
        Adapter* adapter = nullptr;
        for (auto& a : *adapters)
            if (a.name == it->ifa_name) adapter = &a;
        if (!adapter) {
            adapters->push_back({it->ifa_name, {}});
            adapter = &adapters->back();
        }
        AdapterAddress entry;
        entry.address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        if (it->ifa_netmask) entry.mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
        adapter->addresses.push_back(entry);
    }
    freeifaddrs(list);
    return true;
}

int MtuOfAddress(uint32_t address) {
    std::vector<Adapter> adapters;
    if (!ListAdapters(&adapters)) return 0;
    std::string name;
    for (const auto& a : adapters)
        for (const auto& entry : a.addresses)
            if (entry.address == address) name = a.name;
    // The name must leave room for its terminator, which the zeroed request supplies.
    if (name.empty() || name.size() >= IFNAMSIZ) return 0;
    // The socket is just a handle for the ioctl; nothing is sent on it.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    int mtu = ::ioctl(fd, SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : 0;
    ::close(fd);
    return mtu;
}

}  // namespace corvid
