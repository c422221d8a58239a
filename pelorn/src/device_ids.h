// The IDs under which the library lists its cameras.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace pelorn {

// A text field of a device record, which need not end in a terminator.
inline std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// What a camera's ID is made of: its model name and serial number as the
// camera reports them, and its hardware identity (MAC address, device GUID).
struct DeviceNaming {
    std::string model;
    std::string serial;
    std::string hardware;
};

// One ID per camera, in the order given: "<model>_<serial>", so that the
// model name's characters lead (the viewers read a camera's kind at index 7)
// and the ID survives a change of address. The hardware identity stands in
// for a missing serial number and, between model and serial, keeps apart
// cameras that report the same model and serial.
std::vector<std::string> DeviceIdsOf(const std::vector<DeviceNaming>& cameras);

// The entries {id, record} of cameras kept by hardware identity, sorted by
// ID; model and serial give each record's model name and serial number.
template <class Entry, class Record, class Model, class Serial>
std::vector<Entry> EntriesById(const std::map<std::string, Record>& byHardware, Model model, Serial serial) {
    std::vector<DeviceNaming> namings;
    for (const auto& [hardware, record] : byHardware) namings.push_back({model(record), serial(record), hardware});
    const std::vector<std::string> ids = DeviceIdsOf(namings);
    std::map<std::string, Entry> byId;
    size_t i = 0;
    for (const auto& [hardware, record] : byHardware) {
        byId.emplace(ids[i], Entry{ids[i], record});
        ++i;
    }
    std::vector<Entry> entries;
    for (auto& [id, entry] : byId) entries.push_back(entry);
    return entries;  // std::map keeps byte order of the IDs
}

}  // namespace pelorn
