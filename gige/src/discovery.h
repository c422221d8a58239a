// Discovery, FORCEIP and the persistent IP configuration.
#pragma once

#include "device.h"

namespace corvid {

GevStatus Discover(GevDeviceList* list, GevDiscoveryProgress progress, uint32_t timePerAddressMs, bool allSubnets);
// Percent of a discovery over adapterCount adapters that has run elapsedMs
// (a time per address of 0 means the default).
uint32_t DiscoveryProgress(uint64_t elapsedMs, uint64_t adapterCount, uint32_t timePerAddressMs);
// Ascending by the device address read as a little-endian number of its wire bytes.
void SortDeviceList(GevDeviceList* list);
// Addresses in host order; bindAddress in network order.
GevStatus ForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6]);
GevStatus ForceIpFrom(uint32_t bindAddress, uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6]);
GevStatus SetNetConfig(GevDevice& device, bool dhcp, uint32_t ip, uint32_t mask, uint32_t gateway);
GevStatus GetNetConfig(GevDevice& device, uint8_t* dhcp, uint32_t* ip, uint32_t* mask, uint32_t* gateway);

}  // namespace corvid
