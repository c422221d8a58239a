// What the access in progress has evaluated of one node. An access is one
// outside call on the node map (a read, a write, a range or access query, an
// entry listing): the outermost node operation, the one that takes the map's
// lock. Every node answers each question once per access, however many paths
// of the description lead to it, so that shared inputs cost linear work, not
// work exponential in the depth of the sharing. Answers end with the access,
// or earlier when a write changes what they were computed from (see
// NodeMapImpl::Forget); the register caches keep their own rules beyond it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "GenApi/Types.h"

namespace GenApi {

class Answers {
public:
    enum Kind : uint8_t { kInt, kIntMin, kIntMax, kIntInc, kFloat, kFloatMin, kFloatMax, kAccess, kText, kWritten };

    // A write as far as it decides what the write leaves behind: the same
    // write again within the access changes nothing and is not repeated, as
    // long as nothing it read on its way has changed since (see
    // Node::Remembered).
    struct Write {
        enum class Of : uint8_t { Int, Float, Text };
        Of of = Of::Int;
        bool verify = false;
        int64_t i = 0;
        double d = 0.0;
        std::string text;

        static Write Int(int64_t v, bool verify) { return {Of::Int, verify, v, 0.0, {}}; }
        static Write Float(double v, bool verify) { return {Of::Float, verify, 0, v, {}}; }
        static Write Text(const std::string& v, bool verify) { return {Of::Text, verify, 0, 0.0, v}; }
        // Floats compare bit for bit: -0.0 is another write than 0.0.
        bool operator==(const Write& o) const {
            return of == o.of && verify == o.verify && i == o.i && std::memcmp(&d, &o.d, sizeof d) == 0 && text == o.text;
        }
    };

    // ignoreCache: the answer must have been read past the register caches.
    bool Knows(Kind kind, bool ignoreCache) const {
        uint16_t bit = Bit(kind);
        return (m_known & bit) && (!ignoreCache || (m_fresh & bit));
    }
    template <class T>
    const T& Get(Kind kind) const { return const_cast<Answers*>(this)->Slot<T>(kind); }
    template <class T>
    void Keep(Kind kind, bool ignoreCache, const T& value) {
        Slot<T>(kind) = value;
        m_known |= Bit(kind);
        m_fresh = ignoreCache ? m_fresh | Bit(kind) : m_fresh & ~Bit(kind);
    }
    bool Wrote(const Write& write) const { return (m_known & Bit(kWritten)) && m_written == write; }
    void KeepWrite(Write write) {
        m_written = std::move(write);
        m_known |= Bit(kWritten);
    }
    void ForgetAll() {
        m_known = 0;
        ++forgets;
    }

    uint64_t access = 0;  // the access that last asked the node anything; 0: none
    uint64_t walk = 0;    // the last forgetting walk that passed the node
    uint32_t forgets = 0;  // ForgetAll calls: an answer read before the last one may be stale

private:
    static uint16_t Bit(Kind kind) { return static_cast<uint16_t>(1u << kind); }
    template <class T>
    T& Slot(Kind kind);

    uint16_t m_known = 0;  // one bit per Kind
    uint16_t m_fresh = 0;  // values read past the register caches
    EAccessMode m_mode = NI;
    int64_t m_ints[4] = {};  // kInt .. kIntInc
    double m_floats[3] = {};  // kFloat .. kFloatMax
    std::string m_text;
    Write m_written;
};

template <>
inline int64_t& Answers::Slot<int64_t>(Kind kind) { return m_ints[kind - kInt]; }
template <>
inline double& Answers::Slot<double>(Kind kind) { return m_floats[kind - kFloat]; }
template <>
inline EAccessMode& Answers::Slot<EAccessMode>(Kind) { return m_mode; }
template <>
inline std::string& Answers::Slot<std::string>(Kind) { return m_text; }

}  // namespace GenApi
