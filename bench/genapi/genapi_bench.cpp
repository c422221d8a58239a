// Load time of the three largest shared camera descriptions and one read of
// every readable feature, ours beside Aravis's interpreter over the same
// register image, printed as ratios (above 1: ours is faster); then one read
// of every node of a 5,000-long reference chain, which nests far deeper than
// an evaluation may; then one access to each description whose levels share
// their inputs (tests/genapi/shared_inputs.h), which costs an engine that
// evaluates every path anew work exponential in the levels.
//   genapi_bench [description folder]
#include "build_paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"
#include "aravis_reference.h"
#include "description_text.h"
#include "shared_inputs.h"

using namespace GenApi;
using Clock = std::chrono::steady_clock;

namespace {

// Multiplies the address by a large odd constant modulo 2^64 and keeps the top byte, so a
// register's content depends on nothing but its address: 0 gives 0x00, 1 gives 0x9E, 2 gives 0x3C.
// Both engines are given this same function, which is what makes their answers comparable.
uint8_t Image(uint64_t a) { return uint8_t((a * 0x9E3779B97F4A7C15ull) >> 56); }

// Holds no state: reads are computed from Image and writes are dropped, so a write never changes
// what a later read returns and repeated timings see the same bytes. One instance can therefore
// serve several port nodes.
class ImagePort : public IPort {
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i) out[i] = Image(uint64_t(address + i));
    }
    void Write(const void*, int64_t, int64_t) override {}
};

// Runs f repeats times and returns the shortest run in seconds, since interruptions by other work
// can only lengthen a run. Side effects of f happen on each run, and an exception from f ends the
// measurement.
template <class F>
double BestSeconds(int repeats, F&& f) {
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Reads each node once through its value interface. Exceptions are caught per node, so one failing
// feature costs its own time but does not cut the pass short.
void ReadOurs(const std::vector<INode*>& features, bool ignoreCache) {
    for (INode* node : features) {
        try {
            // The first valid cast decides, so a node that offers several of these interfaces is
            // still read once. A node with none of them is passed over.
            if (CEnumerationPtr e = node; e.IsValid()) e->GetIntValue(false, ignoreCache);
            else if (CIntegerPtr i = node; i.IsValid()) i->GetValue(false, ignoreCache);
            else if (CFloatPtr f = node; f.IsValid()) f->GetValue(false, ignoreCache);
            else if (CBooleanPtr b = node; b.IsValid()) b->GetValue(false, ignoreCache);
            else if (CStringPtr s = node; s.IsValid()) s->GetValue(false, ignoreCache);
        } catch (const GenericException&) {
        }
    }
}

// N0 reads N1, which reads N2, and so on; the last one holds 7.
std::string ChainDescription(int length) {
    std::string xml =
        "<RegisterDescription ModelName=\"Chain\" VendorName=\"Ombrix\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" "
        "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
        "ProductGuid=\"0\" VersionGuid=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n<Port Name=\"Device\"/>\n";
    for (int i = 0; i < length; ++i) {
        xml += "<Integer Name=\"N" + std::to_string(i) + "\">";
        // The last node must hold a value, or it would refer to a node that does not exist. With
        // length 3, N0 points to N1, N1 to N2, and N2 holds 7.
        xml += i + 1 < length ? "<pValue>N" + std::to_string(i + 1) + "</pValue>" : std::string("<Value>7</Value>");
        xml += "</Integer>\n";
    }
    return xml + "</RegisterDescription>\n";
}

void ChainRow() {
    const int length = 5000;
    std::string xml = ChainDescription(length);
    CNodeMapRef map;
    map._LoadXMLFromString(xml);
    std::vector<INode*> features;
    std::vector<std::string> names;
    for (int i = 0; i < length; ++i) {
        names.push_back("N" + std::to_string(i));
        features.push_back(map._GetNode(names.back().c_str()));
    }
    // The three passes share one map and the reads may use the cache, so the best time can come
    // from a pass that finds values left by an earlier one.
    double ours = BestSeconds(3, [&] {
        for (INode* node : features) {
            // The access mode is asked of all nodes before any value is read, each in its own try,
            // so a node that throws here still gets its read below.
            try {
                node->GetAccessMode();
            } catch (const GenericException&) {
            }
        }
        ReadOurs(features, false);
    });
    ReferenceDevice* reference = reference_device_new(xml.data(), xml.size(), Image, nullptr, 0);
    double ref = BestSeconds(1, [&] {  // seconds a pass: once is enough
        ReferenceValue v;
        for (const std::string& name : names) reference_read(reference, name.c_str(), &v);
    });
    reference_device_free(reference);
    // Follows the columns of main's table; loading and uncached reads are not measured for the
    // chain. The ratio is reference over ours, so 2 ms against 6 ms prints 3.0x.
    std::printf("%-28s %9.0f %10s %10s %7s | %8d %8.2fms %10s %8.2fms %6.1fx\n", "chain of 5000 Integers", xml.size() / 1024.0, "", "", "",
                length, ours * 1e3, "", ref * 1e3, ref / ours);
}

// Aravis evaluates every path of a shared input anew, 2^levels evaluations
// (seconds at 20 levels), so it gets 20 levels; ours answers at 20 and at 40.
// Both engines answer each access from the same generated file.
constexpr int kReferenceLevels = 20;
// Twenty levels more multiply path-by-path work by 2^20, about a million, so only our engine is
// run at this depth.
constexpr int kLevels = 40;

// What Aravis does not do of each shape (in shared_inputs::kShapes order).
constexpr const char* kReferenceGaps[] = {
    nullptr,
    "Aravis refuses expressions of expressions (answers 0)",
    nullptr,
    "Aravis knows no pValueCopy (writes one level)",
    nullptr,
};
// Gaps are matched to shapes by index. This catches a shape added without its entry, but not a
// change of order, which has to be made in both arrays.
static_assert(std::size(kReferenceGaps) == std::size(shared_inputs::kShapes));

// One access of the shape's kind, with its answer as text.
std::string AccessOurs(INodeMap& map, shared_inputs::Access access) {
    using shared_inputs::Access;
    char text[128];
    switch (access) {
        case Access::Read:
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(CIntegerPtr(map.GetNode("Top"))->GetValue()));
            return text;
        // Both limits are evaluated and count as one access. Seventeen significant digits tell any
        // two different doubles apart, so equal text means equal limits; AccessReference uses the
        // same format.
        case Access::Range: {
            CFloatPtr top = map.GetNode("Top");
            double min = top->GetMin();
            std::snprintf(text, sizeof text, "%.17g..%.17g", min, top->GetMax());
            return text;
        }
        case Access::Write:
            // The answer says that the write went through without an exception; nothing is read
            // back.
            CIntegerPtr(map.GetNode("Top"))->SetValue(7);
            return "7";
        case Access::Listing: {
            StringList_t symbolics;
            CEnumerationPtr(map.GetNode("Mode"))->GetSymbolics(symbolics);
            std::string all;
            // Entries are joined by single spaces in the order GetSymbolics gives them, and since
            // the answers are compared as plain text, a different order counts as a difference.
            for (const auto& s : symbolics) all += (all.empty() ? "" : " ") + std::string(s);
            return all;
        }
    }
    return {};
}

std::string AccessReference(ReferenceDevice* device, shared_inputs::Access access) {
    using shared_inputs::Access;
    // Stays in place unless the call below succeeds, so a refused access shows up as an answer of
    // its own instead of an empty one.
    char text[512] = "error";
    switch (access) {
        case Access::Read: {
            ReferenceValue v;
            reference_read(device, "Top", &v);
            if (v.ok) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v.integer));
            break;
        }
        case Access::Range: {
            double min = 0, max = 0;
            if (reference_range(device, "Top", &min, &max)) std::snprintf(text, sizeof text, "%.17g..%.17g", min, max);
            break;
        }
        case Access::Write:
            if (reference_write_integer(device, "Top", 7)) std::snprintf(text, sizeof text, "7");
            break;
        case Access::Listing:
            // Puts the word back, whatever the failed call left in the buffer.
            if (!reference_available_entries(device, "Mode", text, sizeof text)) std::snprintf(text, sizeof text, "error");
            break;
    }
    return text;
}

struct OursAt {
    double seconds;
    std::string answer;
};

// Builds a new map for the given depth and connects the port before the first access. That first
// access supplies the answer and is not timed, so the 20 timed ones run on a map that has been
// used once already.
OursAt TimeOurs(const shared_inputs::Shape& shape, int levels) {
    CNodeMapRef map;
    map._LoadXMLFromString(shared_inputs::Description(shape, levels));
    ImagePort port;
    map._Connect(&port, "Device");
    INodeMap& nodes = *map._Ptr();
    std::string answer = AccessOurs(nodes, shape.access);
    return {BestSeconds(20, [&] { AccessOurs(nodes, shape.access); }), answer};
}

void SharedInputRows() {
    std::printf("\nshared inputs: one access (ranges: min and max), ours beside Aravis on the same generated file at %d levels,\n"
                "and ours at %d levels, where Aravis would take 2^%d times as long as at %d\n",
                kReferenceLevels, kLevels, kLevels - kReferenceLevels, kReferenceLevels);
    std::printf("%-32s %10s %10s %8s | %10s  %s\n", "shape", "ours", "ref", "ratio", "ours@40", "answers");
    for (size_t s = 0; s < std::size(shared_inputs::kShapes); ++s) {
        const shared_inputs::Shape& shape = shared_inputs::kShapes[s];
        // Only the shallow run is compared with the reference, in time and in answer; from the
        // deep run just the time is used.
        OursAt low = TimeOurs(shape, kReferenceLevels), high = TimeOurs(shape, kLevels);
        std::string xml = shared_inputs::Description(shape, kReferenceLevels);
        ReferenceDevice* reference = reference_device_new(xml.data(), xml.size(), Image, nullptr, 0);
        std::string theirs;
        // One pass, because path-by-path evaluation can take seconds here. If the device could not
        // be created, the time is 0 and the ratio prints as 0.
        double ref = reference ? BestSeconds(1, [&] { theirs = AccessReference(reference, shape.access); }) : 0;
        reference_device_free(reference);
        // A known gap takes precedence over the comparison, so such a shape shows its explanation
        // whatever the two answers are.
        const char* agreement = kReferenceGaps[s] ? kReferenceGaps[s] : theirs == low.answer ? "same" : "DIFFER";
        std::printf("%-32s %8.3fms %8.1fms %7.0fx | %8.3fms  %s", shape.name, low.seconds * 1e3, ref * 1e3, ref / low.seconds,
                    high.seconds * 1e3, agreement);
        if (std::string(agreement) == "DIFFER") std::printf(" (ours %s, Aravis %s)", low.answer.c_str(), theirs.c_str());
        std::printf("\n");
    }
    std::printf("goal: every shape at %d levels within 10 ms\n", kLevels);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::path(OMBRIX_SHARED_XML);
    // A missing folder ends the run with success, before the chain and shared input rows too.
    if (!std::filesystem::is_directory(folder)) {
        std::printf("no camera descriptions in %s\n", folder.c_str());
        return 0;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".xml") files.push_back(entry.path());
    // Largest first, so that the cut below keeps the three largest.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return file_size(a) > file_size(b); });
    // The minimum keeps resize from adding empty paths when there are fewer than three files: two
    // stay two.
    files.resize(std::min<size_t>(files.size(), 3));

    std::printf("%-28s %9s %10s %10s %7s | %8s %10s %10s %10s %7s %7s\n", "description", "KiB", "load ours", "load ref",
                "ratio", "features", "read ours", "uncached", "read ref", "ratio", "uncach.");
    for (const auto& file : files) {
        std::string xml = ReadDescriptionText(file);
        // Each repeat starts from a new map, and its destruction is timed as well, just as the
        // reference's time includes freeing its device.
        double oursLoad = BestSeconds(10, [&] {
            CNodeMapRef map;
            map._LoadXMLFromString(xml);
        });
        double refLoad = BestSeconds(10, [&] { reference_device_free(reference_device_new(xml.data(), xml.size(), Image, nullptr, 0)); });

        CNodeMapRef map;
        map._LoadXMLFromString(xml);
        ImagePort port;
        NodeList_t nodes;
        map._GetNodes(nodes);
        // Every port node gets the same image, whatever its name; register reads need a connected
        // port.
        for (INode* node : nodes)
            if (node->GetPrincipalInterfaceType() == intfIPort) map._Connect(&port, node->GetName());
        ReferenceDevice* reference = reference_device_new(xml.data(), xml.size(), Image, nullptr, 0);
        // The features both interpreters read without an error.
        std::vector<INode*> features;
        std::vector<std::string> names;
        for (INode* node : nodes) {
            EInterfaceType type = node->GetPrincipalInterfaceType();
            if (type != intfIInteger && type != intfIFloat && type != intfIBoolean && type != intfIString && type != intfIEnumeration) continue;
            try {
                if (!IsReadable(node->GetAccessMode())) continue;
                // A trial read, since a node that reports itself readable can still throw when its
                // value is evaluated. Such nodes are left out.
                CValuePtr(node)->ToString();
            } catch (const GenericException&) {
                continue;
            }
            ReferenceValue v;
            reference_read(reference, node->GetName().c_str(), &v);
            if (v.kind == REFERENCE_NONE || !v.ok) continue;
            // Added to both lists together, so the two engines are timed over the same features in
            // the same order.
            features.push_back(node);
            names.push_back(node->GetName());
        }
        // The trial reads above have already run on this map, so this pass may find cached values
        // from the start; the next one asks for the cache to be ignored.
        double oursRead = BestSeconds(5, [&] { ReadOurs(features, false); });
        double oursUncached = BestSeconds(5, [&] { ReadOurs(features, true); });
        double refRead = BestSeconds(5, [&] {
            ReferenceValue v;
            for (const std::string& name : names) reference_read(reference, name.c_str(), &v);
        });
        reference_device_free(reference);
        std::printf("%-28s %9.0f %8.2fms %8.2fms %6.1fx | %8zu %8.2fms %8.2fms %8.2fms %6.1fx %6.1fx\n",
                    file.stem().c_str(), xml.size() / 1024.0, oursLoad * 1e3, refLoad * 1e3, refLoad / oursLoad, features.size(),
                    oursRead * 1e3, oursUncached * 1e3, refRead * 1e3, refRead / oursRead, refRead / oursUncached);
    }
    ChainRow();
    // The goals are printed for the reader and not checked; the exit status is 0 even when a ratio
    // misses them.
    std::printf("goals: loading at least 3x faster than the reference, reads at least as fast (ratio >= 1)\n");
    SharedInputRows();
    return 0;
}
