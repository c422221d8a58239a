// Descriptions whose computed nodes reach the level below them along two
// paths, so that an engine evaluating every path anew does work exponential
// in the number of levels. Every level reads a byte register of its own as
// well (R<i> at 0x100 + i, or W<i> at 0x200 + i where the shape writes), so
// that a port sees each level's evaluation. The node an access starts at is
// named "Top", or "Mode" for the listing.
#pragma once

#include <string>

namespace shared_inputs {

// What one access does at the starting node.
enum class Access { Read, Range, Write, Listing };

inline constexpr int kReadBase = 0x100;
inline constexpr int kWriteBase = 0x200;
inline constexpr int kEntries = 8;

inline std::string ByteRegister(char prefix, int level) {
    bool written = prefix == 'W';
    return "<IntReg Name=\"" + std::string(1, prefix) + std::to_string(level) + "\"><Address>" +
           std::to_string((written ? kWriteBase : kReadBase) + level) + "</Address><Length>1</Length><AccessMode>" +
           (written ? "RW" : "RO") +
           "</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign>"
           "<Endianess>LittleEndian</Endianess></IntReg>\n";
}

inline std::string Level(int level, int levels) { return level == levels ? "Top" : "K" + std::to_string(level); }

inline std::string Registers(char prefix, int levels) {
    std::string nodes;
    for (int i = 0; i <= levels; ++i) nodes += ByteRegister(prefix, i);
    return nodes;
}

// Top = K_levels; K_i = A + B + R_i with A and B both K_(i-1); K_0 = R_0.
inline std::string KnifeChain(int levels) {
    std::string nodes = Registers('R', levels);
    for (int i = 0; i <= levels; ++i) {
        std::string r = "<pVariable Name=\"R\">R" + std::to_string(i) + "</pVariable>";
        nodes += "<IntSwissKnife Name=\"" + Level(i, levels) + "\">";
        if (i == 0) {
            nodes += r + "<Formula>R</Formula>";
        } else {
            std::string below = Level(i - 1, levels);
            nodes += "<pVariable Name=\"A\">" + below + "</pVariable><pVariable Name=\"B\">" + below + "</pVariable>" + r +
                     "<Formula>A + B + R</Formula>";
        }
        nodes += "</IntSwissKnife>\n";
    }
    return nodes;
}

// One node: E_i = E_(i-1) + E_(i-1) + R_i, E_0 = R_0, its value E_levels.
inline std::string Expressions(int levels) {
    std::string nodes = Registers('R', levels), variables, expressions;
    for (int i = 0; i <= levels; ++i) {
        std::string n = std::to_string(i);
        variables += "<pVariable Name=\"R" + n + "\">R" + n + "</pVariable>";
        std::string e = i == 0 ? "R0" : "E" + std::to_string(i - 1) + " + E" + std::to_string(i - 1) + " + R" + n;
        expressions += "<Expression Name=\"E" + n + "\">" + e + "</Expression>";
    }
    return nodes + "<IntSwissKnife Name=\"Top\">" + variables + expressions + "<Formula>E" + std::to_string(levels) +
           "</Formula></IntSwissKnife>\n";
}

// C_i = 2 C_(i-1) + R_i over C_0 = R_0: each range asks the level below
// for its minimum and its maximum.
inline std::string Converters(int levels) {
    std::string nodes = Registers('R', levels);
    for (int i = 0; i <= levels; ++i) {
        nodes += "<Converter Name=\"" + Level(i, levels) + "\">";
        if (i == 0)
            nodes += "<FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>R0</pValue>";
        else
            nodes += "<pVariable Name=\"R\">R" + std::to_string(i) + "</pVariable><FormulaTo>(FROM - R) / 2</FormulaTo>"
                     "<FormulaFrom>TO * 2 + R</FormulaFrom><pValue>" + Level(i - 1, levels) + "</pValue>";
        nodes += "</Converter>\n";
    }
    return nodes;
}

// K_i keeps its value in W_i and copies every value written to it into
// K_(i-1), twice.
inline std::string Copies(int levels) {
    std::string nodes = Registers('W', levels);
    for (int i = 0; i <= levels; ++i) {
        nodes += "<Integer Name=\"" + Level(i, levels) + "\"><pValue>W" + std::to_string(i) + "</pValue>";
        if (i > 0) {
            std::string below = Level(i - 1, levels);
            nodes += "<pValueCopy>" + below + "</pValueCopy><pValueCopy>" + below + "</pValueCopy>";
        }
        nodes += "</Integer>\n";
    }
    return nodes;
}

// Entry E<j> of Mode is available unless the knife chain's Top is j modulo 8.
inline std::string Entries(int levels) {
    std::string nodes = KnifeChain(levels), entries;
    for (int j = 0; j < kEntries; ++j) {
        std::string n = std::to_string(j);
        nodes += "<IntSwissKnife Name=\"Avail" + n + "\"><pVariable Name=\"K\">Top</pVariable><Formula>(K % " +
                 std::to_string(kEntries) + ") &lt;&gt; " + n + "</Formula></IntSwissKnife>\n";
        entries += "<EnumEntry Name=\"E" + n + "\"><pIsAvailable>Avail" + n + "</pIsAvailable><Value>" + n + "</Value></EnumEntry>";
    }
    return nodes + "<Enumeration Name=\"Mode\">" + entries + "<Value>0</Value></Enumeration>\n";
}

struct Shape {
    const char* name;
    Access access;
    std::string (*nodes)(int levels);
};

inline const Shape kShapes[] = {
    {"IntSwissKnife read", Access::Read, KnifeChain},
    {"Expressions read", Access::Read, Expressions},
    {"Converter min and max", Access::Range, Converters},
    {"pValueCopy write", Access::Write, Copies},
    {"EnumEntry pIsAvailable listing", Access::Listing, Entries},
};

// The whole description, with its port named Device.
inline std::string Description(const Shape& shape, int levels) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"SharedInputs\" VendorName=\"Ombrix\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0\" VersionGuid=\"0\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n<Port Name=\"Device\"/>\n" +
           shape.nodes(levels) + "</RegisterDescription>\n";
}

}  // namespace shared_inputs
