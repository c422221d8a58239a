// Register nodes: the location and cache every register shares, the port
// that registers are read through, and the plain Register node of bytes.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <map>
#include <vector>

#include "node_map_impl.h"
#include "node.h"

namespace GenApi {

class PortNode;
class RegisterCore;

// Valid register caches of a port by address.
using RegisterCacheIndex = std::multimap<uint64_t, RegisterCore*>;

// Register location and cache shared by every register node.
class RegisterCore {
public:
    explicit RegisterCore(Node* owner) : m_owner(owner) {}
    struct IndexPart {
        Node* index;
        NumRef offset;
    };
    std::vector<NumRef> addresses;
    std::vector<IndexPart> indexes;
    NumRef length;
    PortNode* port = nullptr;
    EAccessMode access = RW;
    ECachingMode caching = WriteThrough;
    bool polled = false;

    // The location, length, access and caching the description gives.
    void Configure(const NodeDescription& d);
    int64_t Address() const;
    int64_t Length() const;
    EAccessMode Access() const;
    void Read(uint8_t* buffer, int64_t length, bool ignoreCache);
    void Write(const uint8_t* buffer, int64_t length);
    void Drop();
    bool Valid() const { return m_valid; }
    bool Overlaps(int64_t address, int64_t length) const;

private:
    // The address of a block of the given length that the port can take.
    int64_t PortAddress(int64_t length) const;
    void Fill(const uint8_t* buffer, int64_t length, int64_t address);

    Node* m_owner;
    std::vector<uint8_t> m_cache;
    int64_t m_cachedAddress = 0;
    bool m_valid = false;
    RegisterCacheIndex::iterator m_slot;  // in the port's index while valid
};

// IRegister over a RegisterCore.
template <class Base>
class WithRegister : public Base, public virtual IRegister {
public:
    using Base::Base;
    RegisterCore reg{this};

    void Set(const uint8_t* pBuffer, int64_t Length, bool = true) override {
        EvalScope scope(this);
        this->CheckWritable();
        CheckBufferLength(pBuffer, Length);
        reg.Write(pBuffer, Length);
    }
    void Get(uint8_t* pBuffer, int64_t Length, bool = false, bool IgnoreCache = false) override {
        EvalScope scope(this);
        this->CheckReadable();
        CheckBufferLength(pBuffer, Length);
        reg.Read(pBuffer, Length, IgnoreCache);
    }
    int64_t GetLength() override {
        EvalScope scope(this);
        return reg.Length();
    }
    int64_t GetAddress() override {
        EvalScope scope(this);
        return reg.Address();
    }
    ECachingMode GetCachingMode() const override { return reg.polled ? NoCache : reg.caching; }
    EAccessMode OwnAccess() const override { return reg.Access(); }
    void DropCache() override { reg.Drop(); }
    bool HasValidCache() const override { return reg.Valid(); }
    void Configure(const NodeDescription& d) override { reg.Configure(d); }

private:
    void CheckBufferLength(const void* buffer, int64_t length) const {
        if (!buffer || length != reg.Length())
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': buffer length %" PRId64 " differs from register length %" PRId64,
                                         this->Name().c_str(), length, reg.Length());
    }
};

// A register's bytes as an unsigned number, in the register's byte order.
inline uint64_t DecodeRegister(const uint8_t* bytes, int64_t length, bool littleEndian) {
    uint64_t raw = 0;
    for (int64_t i = 0; i < length; ++i) {
        int64_t at = littleEndian ? length - 1 - i : i;
        raw = (raw << 8) | bytes[at];
    }
    return raw;
}

inline void EncodeRegister(uint64_t raw, uint8_t* bytes, int64_t length, bool littleEndian) {
    for (int64_t i = 0; i < length; ++i) {
        int64_t at = littleEndian ? i : length - 1 - i;
        bytes[at] = static_cast<uint8_t>(raw & 0xFF);
        raw >>= 8;
    }
}

class RegisterNode : public WithRegister<ValueNode> {
public:
    using WithRegister::WithRegister;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

class PortNode : public Node, public virtual IPort {
public:
    using Node::Node;
    IPort* port = nullptr;
    bool swapEndianess = false;
    std::vector<RegisterCore*> registers;

    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    // Port access without locking or cache upkeep, for register nodes.
    void ReadRaw(void* buffer, int64_t address, int64_t length);
    void WriteRaw(const void* buffer, int64_t address, int64_t length);
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
    EAccessMode OwnAccess() const override;
    void Configure(const NodeDescription& d) override;
    // Drops cached register values that a write to this range changes.
    void DropOverlapping(int64_t address, int64_t length, const RegisterCore* except);
    RegisterCacheIndex::iterator Remember(RegisterCore* cache, int64_t address, int64_t length);
    void Forget(RegisterCacheIndex::iterator slot) { m_cached.erase(slot); }

private:
    // Only valid caches can be overlapped, and only those starting less than
    // the longest one's length below a write: a write looks at those alone.
    RegisterCacheIndex m_cached;
    uint64_t m_longestCached = 0;
};

}  // namespace GenApi
