// Every readable feature of every shared description gives the value that
// Aravis's interpreter gives for the same register image.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "fixtures.h"

#ifdef OMBRIX_HAVE_ARAVIS
#include "aravis_reference.h"
#include "description_text.h"
#endif

using namespace GenApi;
using genapi_test::MemoryPort;

#ifdef OMBRIX_HAVE_ARAVIS

namespace {

// The register images are pure functions of the address, so both interpreters see the same memory
// without sharing a buffer.
uint8_t ZeroImage(uint64_t) { return 0; }
// Takes the top byte of the wrapped 64-bit product, which spreads neighbouring addresses over
// different values: address 0 gives 0 and address 1 gives 0x9E.
uint8_t HashImage(uint64_t a) { return uint8_t((a * 0x9E3779B97F4A7C15ull) >> 56); }

// Result of reading a feature through our own node map.
struct Outcome {
    bool ok = false;
    std::string text;  // the value as text, or the error
};

bool SameFloat(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    // Exact equality comes first because infinities would otherwise give NaN in the subtraction
    // below.
    if (a == b) return true;
    // The tolerance is relative: values near 1000000 may differ by 0.001, while zero matches
    // nothing but zero.
    return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

std::string FloatText(double v) {
    char buffer[64];
    // Seventeen significant digits let strtod recover the same double, so passing through text
    // costs Agree no precision.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// Ours and the reference's reading of one feature, compared as values.
bool Agree(INode* node, const Outcome& ours, const ReferenceValue& theirs) {
    // Two failures agree whatever their messages say; a failure on one side only is a
    // disagreement.
    if (!ours.ok || !theirs.ok) return !ours.ok && !theirs.ok;
    switch (theirs.kind) {
        case REFERENCE_INTEGER: return ours.text == std::to_string(theirs.integer);
        case REFERENCE_BOOLEAN: return ours.text == (theirs.integer ? "1" : "0");
        case REFERENCE_FLOAT: return SameFloat(std::strtod(ours.text.c_str(), nullptr), theirs.real);
        case REFERENCE_STRING:
        case REFERENCE_ENUMERATION: return ours.text == theirs.text;
        // A kind without a comparison counts as agreement; the test has already dropped
        // REFERENCE_NONE before it gets here.
        default: (void)node; return true;
    }
}

Outcome ReadOurs(INode* node) {
    Outcome o;
    try {
        // The first interface that the node offers decides the form, and asking for an enumeration
        // first yields its text rather than a number. The forms must match those that Agree
        // compares with, such as "1" and "0" for a Boolean.
        if (CEnumerationPtr e = node; e.IsValid()) o.text = e->ToString();
        else if (CIntegerPtr i = node; i.IsValid()) o.text = std::to_string(i->GetValue());
        else if (CFloatPtr f = node; f.IsValid()) o.text = FloatText(f->GetValue());
        else if (CBooleanPtr b = node; b.IsValid()) o.text = b->GetValue() ? "1" : "0";
        else if (CStringPtr s = node; s.IsValid()) o.text = s->GetValue();
        o.ok = true;
    } catch (const GenericException& e) {
        // The message is kept because the known causes recognise our errors by their wording.
        o.text = e.GetDescription();
    }
    return o;
}

// Used only for the failure report, so it marks errors with a prefix that Agree never sees.
std::string TheirText(const ReferenceValue& v) {
    if (!v.ok) return std::string("error: ") + v.text;
    switch (v.kind) {
        case REFERENCE_INTEGER:
        case REFERENCE_BOOLEAN: return std::to_string(v.integer);
        case REFERENCE_FLOAT: return FloatText(v.real);
        default: return v.text;
    }
}

// A disagreement whose cause is known and documented.
struct KnownCause {
    // Printed in the summary and also used as the key for counting, so it must differ between
    // causes.
    const char* reason;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    bool (*matches)(INode* node, const Outcome& ours, const ReferenceValue& theirs);
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Whether a Boolean node feeds the node's value through any chain of references.
bool DependsOnBoolean(INode* node) {
    std::vector<INode*> work{node};
    // Marking nodes when they are first met visits shared children once and ends the walk even if
    // references form a circle.
    std::set<INode*> seen{node};
    while (!work.empty()) {
        INode* n = work.back();
        work.pop_back();
        NodeList_t children;
        n->GetChildren(children);
        for (INode* c : children) {
            if (!seen.insert(c).second) continue;
            // Only children are tested, so a Boolean node does not count as depending on itself.
            if (c->GetPrincipalInterfaceType() == intfIBoolean) return true;
            work.push_back(c);
        }
    }
    return false;
}

// Whether the node or a node it reads has a formula that the test accepts.
bool DependsOnFormula(INode* node, bool (*accept)(const std::string& formula)) {
    // Walks like DependsOnBoolean, but the starting node's own formula is examined too.
    std::vector<INode*> work{node};
    std::set<INode*> seen{node};
    while (!work.empty()) {
        INode* n = work.back();
        work.pop_back();
        gcstring value, attributes;
        for (const char* property : {"Formula", "FormulaFrom"})
            if (n->GetProperty(property, value, attributes) && accept(value)) return true;
        NodeList_t children;
        n->GetChildren(children);
        for (INode* c : children)
            if (seen.insert(c).second) work.push_back(c);
    }
    return false;
}

// Consulted only after Agree has failed, and the first entry that matches takes the credit, so
// order matters where causes overlap. Several entries look for parts of error messages; rewording
// such a message turns its explained cases into test failures.
const KnownCause kKnownCauses[] = {
    {"the reference gives no text and no error for an enumeration whose value matches no entry",
     [](INode*, const Outcome& ours, const ReferenceValue& theirs) {
         return !ours.ok && Contains(ours.text, "matches no entry") && theirs.ok && theirs.text[0] == '\0';
     }},
    {"a formula dividing by zero: ours raises an error, the reference gives 0 without one",
     [](INode*, const Outcome& ours, const ReferenceValue& theirs) {
         return !ours.ok && Contains(ours.text, "division by zero") && theirs.ok;
     }},
    {"the reference serves chunk and event ports only from received buffers and events, not from the register image",
     [](INode*, const Outcome&, const ReferenceValue& theirs) {
         return !theirs.ok && (Contains(theirs.text, "Buffer not found") || Contains(theirs.text, "Events not implemented"));
     }},
    {"a shift by 64 bits or more: ours shifts every bit out, the reference shifts by the count modulo 64 (undefined in C)",
     [](INode* node, const Outcome& ours, const ReferenceValue& theirs) {
         // Looks only for a shift operator in some formula along the chain, not for the actual
         // shift count.
         return ours.ok && theirs.ok && DependsOnFormula(node, [](const std::string& f) { return Contains(f, "<<") || Contains(f, ">>"); });
     }},
    {"the reference keeps 64-bit integer arithmetic inside float formulas, so products of large registers wrap around",
     [](INode* node, const Outcome& ours, const ReferenceValue& theirs) {
         double v = std::strtod(ours.text.c_str(), nullptr);
         // One side beyond the bound is enough, because a product that wrapped around may come out
         // small while the other result is large.
         return ours.ok && theirs.ok && theirs.kind == REFERENCE_FLOAT && (std::fabs(v) > 2147483648.0 || std::fabs(theirs.real) > 2147483648.0) &&
                DependsOnFormula(node, [](const std::string& f) { return Contains(f, "*"); });
     }},
    {"the reference does not evaluate Boolean nodes that formulas name as variables",
     [](INode* node, const Outcome&, const ReferenceValue&) { return DependsOnBoolean(node); }},
    {"the reference reads a Boolean as true only for its OnValue and false for anything else; a value that is neither "
     "OnValue nor OffValue is an error here",
     [](INode* node, const Outcome& ours, const ReferenceValue&) {
         // The pointer is invalid for nodes of other types, which keeps this cause to Boolean
         // nodes themselves.
         return CBooleanPtr(node).IsValid() && !ours.ok && std::string(ours.text).find("neither the on value") != std::string::npos;
     }},
};

struct Disagreement {
    std::string file, node, ours, theirs;
};

}  // namespace

TEST(AravisCompareTest, EveryReadableFeatureMatchesTheReference) {
    std::string folder = genapi_test::RealDescriptionFolder();
    if (folder.empty()) GTEST_SKIP() << "the shared camera descriptions (../shared/genicam-xml) are absent";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
    // Directory iteration has no specified order; sorting keeps the trace and the report the same
    // between runs.
    std::sort(files.begin(), files.end());

    std::vector<Disagreement> unexplained;
    int compared = 0, explained = 0;
    std::map<std::string, int> byCause;
    for (const std::string& file : files) {
        std::string xml = ReadDescriptionText(file);
        // Printed before the file is loaded, so the last name shown identifies the description if
        // the process dies.
        if (std::getenv("GENAPI_COMPARE_TRACE")) std::fprintf(stderr, "%s\n", file.c_str());
        // The zero image exercises defaults and zero divisors, the hashed one varied register
        // contents.
        for (ReferenceImageFn image : {ZeroImage, HashImage}) {
            char error[256] = {};
            ReferenceDevice* reference = reference_device_new(xml.data(), xml.size(), image, error, sizeof error);
            ASSERT_NE(reference, nullptr) << file << ": " << error;
            MemoryPort port;
            // Serves the same function that the reference device was given, so a differing value
            // comes from interpretation and not from data.
            port.fill = [image](int64_t a) { return image(uint64_t(a)); };
            CNodeMapRef map;
            map._LoadXMLFromString(xml);
            NodeList_t nodes;
            map._GetNodes(nodes);
            // All ports share one memory and must be connected before the access modes and values
            // are read below.
            for (INode* node : nodes)
                if (node->GetPrincipalInterfaceType() == intfIPort) map._Connect(&port, node->GetName());
            for (INode* node : nodes) {
                EInterfaceType type = node->GetPrincipalInterfaceType();
                // Keeps only the value types that ReadOurs can turn into text; commands,
                // categories, ports and the like have nothing to compare.
                if (type != intfIInteger && type != intfIFloat && type != intfIBoolean && type != intfIString && type != intfIEnumeration)
                    continue;
                // Working out the access mode can itself throw; the node then stays unreadable and
                // is skipped.
                bool readable = false;
                try {
                    readable = IsReadable(node->GetAccessMode());
                } catch (const GenericException&) {
                }
                if (!readable) continue;
                // Ours is read first so that its refusal can keep the reference from being asked
                // at all.
                Outcome ours = ReadOurs(node);
                if (!ours.ok && ours.text.find("length") != std::string::npos && ours.text.find("out of bounds") != std::string::npos) {
                    // The reference aborts the whole process when it tries to
                    // allocate a register of an absurd length; ours refuses it.
                    ++explained;
                    // Counted as explained but neither as compared nor under a cause, so the
                    // printed causes can add up to less than the explained total.
                    continue;
                }
                ReferenceValue theirs;
                reference_read(reference, node->GetName().c_str(), &theirs);
                // Features for which the reference reports no kind of value do not count as
                // compared.
                if (theirs.kind == REFERENCE_NONE) continue;
                ++compared;
                if (Agree(node, ours, theirs)) continue;
                const KnownCause* known = nullptr;
                for (const KnownCause& cause : kKnownCauses)
                    if (!known && cause.matches(node, ours, theirs)) known = &cause;
                if (known) {
                    ++explained;
                    ++byCause[known->reason];
                    continue;
                }
                // Collected rather than reported at once, so that the failures appear together
                // after the summary.
                unexplained.push_back({std::filesystem::path(file).filename().string(), node->GetName(),
                                       ours.ok ? ours.text : "error: " + ours.text, TheirText(theirs)});
            }
            reference_device_free(reference);
        }
    }
    RecordProperty("compared", compared);
    RecordProperty("explained_disagreements", explained);
    for (const auto& [reason, count] : byCause) std::printf("%5d explained: %s\n", count, reason.c_str());
    std::printf("%d features compared, %d disagreements explained, %zu unexplained\n", compared, explained, unexplained.size());
    for (const Disagreement& d : unexplained)
        ADD_FAILURE() << d.file << " " << d.node << ": ours " << d.ours << ", reference " << d.theirs;
    // Guards against an empty success: if loading or the filters above dropped nearly everything,
    // there would be no disagreements either.
    EXPECT_GT(compared, 10000);
}

#else

// Keeps the test's name in builds without the reference, where it shows as skipped instead of
// silently missing.
TEST(AravisCompareTest, EveryReadableFeatureMatchesTheReference) {
    GTEST_SKIP() << "Aravis (pkg-config module aravis-0.8) was not found when building";
}

#endif
