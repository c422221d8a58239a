// Load time of the three largest shared camera descriptions and one read of
// every readable feature, ours beside Aravis's interpreter over the same
// register image, printed as ratios (above 1: ours is faster); then one read
// of every node of a 5,000-long reference chain, which nests far deeper than
// an evaluation may.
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

using namespace GenApi;
using Clock = std::chrono::steady_clock;

namespace {

uint8_t Image(uint64_t a) { return uint8_t((a * 0x9E3779B97F4A7C15ull) >> 56); }

class ImagePort : public IPort {
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i) out[i] = Image(uint64_t(address + i));
    }
    void Write(const void*, int64_t, int64_t) override {}
};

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

void ReadOurs(const std::vector<INode*>& features, bool ignoreCache) {
    for (INode* node : features) {
        try {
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
    double ours = BestSeconds(3, [&] {
        for (INode* node : features) {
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
    std::printf("%-28s %9.0f %10s %10s %7s | %8d %8.2fms %10s %8.2fms %6.1fx\n", "chain of 5000 Integers", xml.size() / 1024.0, "", "", "",
                length, ours * 1e3, "", ref * 1e3, ref / ours);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::path(OMBRIX_SHARED_XML);
    if (!std::filesystem::is_directory(folder)) {
        std::printf("no camera descriptions in %s\n", folder.c_str());
        return 0;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".xml") files.push_back(entry.path());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return file_size(a) > file_size(b); });
    files.resize(std::min<size_t>(files.size(), 3));

    std::printf("%-28s %9s %10s %10s %7s | %8s %10s %10s %10s %7s %7s\n", "description", "KiB", "load ours", "load ref",
                "ratio", "features", "read ours", "uncached", "read ref", "ratio", "uncach.");
    for (const auto& file : files) {
        std::string xml = ReadDescriptionText(file);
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
                CValuePtr(node)->ToString();
            } catch (const GenericException&) {
                continue;
            }
            ReferenceValue v;
            reference_read(reference, node->GetName().c_str(), &v);
            if (v.kind == REFERENCE_NONE || !v.ok) continue;
            features.push_back(node);
            names.push_back(node->GetName());
        }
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
    std::printf("goals: loading at least 3x faster than the reference, reads at least as fast (ratio >= 1)\n");
    return 0;
}
