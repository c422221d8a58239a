// Enumerations and their entries. Each entry is a node of its own, named
// after its enumeration, so that availability can differ per entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node.h"

namespace GenApi {

class EnumEntryNode : public ValueNode, public virtual IEnumEntry {
public:
    using ValueNode::ValueNode;
    int64_t value = 0;
    double numericValue = 0.0;
    bool hasNumericValue = false;
    bool selfClearing = false;
    std::string symbolic;

    int64_t GetValue() override { return value; }
    gcstring GetSymbolic() const override { return symbolic; }
    // Without a display name of its own an entry shows its symbolic name,
    // not the node name that makes it unique in the map.
    gcstring GetDisplayName() const override;
    double GetNumericValue() override { return hasNumericValue ? numericValue : static_cast<double>(value); }
    bool IsSelfClearing() override { return selfClearing; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
    void Configure(const NodeDescription& d) override;

protected:
    std::string ToStringImpl(bool, bool) override { return symbolic; }
    void FromStringImpl(const std::string&, bool) override;
};

class EnumerationNode : public ValueNode, public virtual IEnumeration {
public:
    using ValueNode::ValueNode;
    NumRef value;
    int64_t stored = 0;
    bool hasStored = false;
    std::vector<EnumEntryNode*> entries;

    void GetSymbolics(StringList_t& Symbolics) override;
    void GetEntries(NodeList_t& Entries) override;
    void SetIntValue(int64_t Value, bool Verify = true) override;
    int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) override;
    IEnumEntry* GetEntryByName(const gcstring& Symbolic) override;
    IEnumEntry* GetEntry(int64_t IntValue) override;
    IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
    EAccessMode OwnAccess() const override;
    bool IsNumeric() const override { return true; }
    void Configure(const NodeDescription& d) override;

protected:
    int64_t ComputeInt(bool ignoreCache) override;
    double ComputeFloat(bool ignoreCache) override { return static_cast<double>(RecallInt(ignoreCache)); }
    void StoreInt(int64_t v, bool verify) override;
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;

private:
    EnumEntryNode* FindByValue(int64_t v) const;
    void WriteEntry(EnumEntryNode* entry, bool verify);
};

}  // namespace GenApi
