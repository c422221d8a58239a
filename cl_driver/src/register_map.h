// Per-device map from a register address to the camera command that serves it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace clp {

constexpr uint32_t kSuperUserCommandRegister = 0xa0000;

class RegisterMap {
public:
    // The name stored for an address; an absent address gets the empty name.
    std::string& Entry(uint32_t address) { return m_entries[address]; }
    size_t Size() const { return m_entries.size(); }

private:
    std::map<uint32_t, std::string> m_entries;
};

// The 224 entries of the base camera class.
void FillBaseRegisterMap(RegisterMap& map);

}  // namespace clp
