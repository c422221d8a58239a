// Loads any bytes as a description; when they load, reads every node and
// writes every writable one. Only GenICam exceptions may come out, and the
// sanitizers watch for everything else. The malformed-input tests drive it
// with a fixed run of mutations; with clang it also links into libFuzzer:
//   clang++ -std=c++20 -fsanitize=fuzzer,address -I<genicam>/include loader_fuzz_target.cpp -lGenApi -lGCBase
#include "loader_fuzz_target.h"

#include <string>

#include "GenApi/GenApi.h"

using namespace GenApi;

namespace {

// Registers read as a fixed pattern; writes are dropped.
class PatternPort : public IPort {
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        // Unsigned, so that any address the description gives wraps instead of overflowing.
        uint64_t at = static_cast<uint64_t>(address);
        for (int64_t i = 0; i < length; ++i, ++at) out[i] = static_cast<uint8_t>(at * 37 >> 3);
    }
    void Write(const void*, int64_t, int64_t) override {}
};

template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const GenICam::GenericException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CNodeMapRef map;
    try {
        map._LoadXMLFromString(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    PatternPort port;
    NodeList_t nodes;
    map._GetNodes(nodes);
    for (INode* node : nodes)
        if (node->GetPrincipalInterfaceType() == intfIPort) map._Connect(&port, node->GetName());
    for (INode* node : nodes) {
        Guarded([&] { node->GetAccessMode(); });
        gcstring value, attributes;
        node->GetProperty("pIsAvailable", value, attributes);
        CValuePtr v = node;
        if (!v.IsValid()) continue;
        Guarded([&] { v->ToString(); });
        Guarded([&] { if (CIntegerPtr i = node; i.IsValid()) { i->GetMin(); i->GetMax(); i->GetInc(); } });
        Guarded([&] { if (CFloatPtr f = node; f.IsValid()) { f->GetMin(); f->GetMax(); } });
        Guarded([&] { if (CEnumerationPtr e = node; e.IsValid()) e->GetCurrentEntry(); });
        Guarded([&] { if (CCommandPtr c = node; c.IsValid()) c->Execute(); });
        Guarded([&] { if (IsWritable(node->GetAccessMode())) v->FromString("1", false); });
    }
    return 0;
}
