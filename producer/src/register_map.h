// An in-memory map of 32-bit registers by byte address: the storage behind
// the system module's port. Access bits and callbacks apply to port access
// (Read, Write, ReadU32, WriteU32); the owner's direct access ignores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace GenICam::Client {

enum RegisterAccess : uint32_t { kReadOnly = 1, kWriteOnly = 2, kReadWrite = 3 };

// (address, pointer to the register's value, context); a read callback may change the value.
using RegisterCallback = void (*)(uint64_t address, uint32_t* value, void* context);

struct RegisterRecord {
    uint32_t access = 0;
    uint32_t value = 0;
    RegisterCallback onWrite = nullptr;
    RegisterCallback onRead = nullptr;
    void* context = nullptr;
    uint8_t flag = 0;
};

class CRegisterMap {
public:
    virtual ~CRegisterMap() = default;

    // Port access.
    virtual void Read(uint64_t address, uint32_t* buffer, uint64_t size);
    virtual uint32_t ReadU32(uint64_t address);
    virtual void Write(uint64_t address, const uint32_t* buffer, uint64_t size);
    virtual void WriteU32(uint64_t address, uint32_t value);

    // Creation; replaces any register at the same address.
    virtual void AddIntReg(uint64_t address, uint32_t access, uint32_t value, uint8_t flag = 0,
                           RegisterCallback onWrite = nullptr, void* context = nullptr,
                           RegisterCallback onRead = nullptr);
    virtual void AddInt64Reg(uint64_t address, uint32_t access, uint64_t value, uint8_t flag, bool littleEndian,
                             RegisterCallback onWrite = nullptr, void* context = nullptr,
                             RegisterCallback onRead = nullptr);
    virtual void AddStringReg(uint64_t address, uint32_t access, const std::string& text, uint64_t size,
                              uint8_t flag = 0, RegisterCallback onWrite = nullptr, void* context = nullptr,
                              RegisterCallback onRead = nullptr);
    virtual void AddBlock(uint64_t address, uint32_t access, const uint32_t* words, uint64_t size, uint8_t flag = 0,
                          RegisterCallback onWrite = nullptr, void* context = nullptr,
                          RegisterCallback onRead = nullptr);

    // Direct access for the owner.
    virtual uint32_t GetAccess(uint64_t address) const;
    virtual void ReadRaw(uint64_t address, uint32_t* words, uint64_t size) const;
    virtual uint32_t GetValue(uint64_t address) const;
    virtual uint64_t GetValue64(uint64_t address, bool littleEndian) const;
    virtual uint8_t GetFlag(uint64_t address) const;
    virtual void SetAccess(uint64_t address, uint32_t access);
    virtual void SetCallbacks(uint64_t address, RegisterCallback onWrite, void* context, RegisterCallback onRead);
    virtual void SetString(uint64_t address, const std::string& text);
    virtual void WriteRaw(uint64_t address, const uint32_t* words, uint64_t size);
    virtual void SetValue(uint64_t address, uint32_t value);
    virtual void SetValue64(uint64_t address, uint64_t value, bool littleEndian);
    virtual void SetFlag(uint64_t address, uint8_t flag);

    // Address, then multiples of four, then the upper limit.
    static void CheckAddress(uint64_t address, uint64_t size);
    RegisterRecord& Lookup(uint64_t address) const;

private:
    static void CheckAccess(uint32_t access);
    static void CheckBuffer(const void* buffer, uint64_t size);
    void Store(uint64_t address, std::unique_ptr<RegisterRecord> record);

    std::vector<std::unique_ptr<RegisterRecord>> m_table;  // indexed by address / 4
};

}  // namespace GenICam::Client
