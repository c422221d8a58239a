/*
 * Maps the integer behind an enumeration to its named entries and back. The integer comes from a
 * referenced node or from a number kept here, and reads and writes of it go through ComputeInt and
 * StoreInt. Lookups by number use FindByValue, while lookups by name compare symbolic names in
 * list order. Both writing paths end in WriteEntry, which checks the chosen entry before the
 * number is written.
 */
#include "enumeration_nodes.h"

#include <algorithm>
#include <cinttypes>

#include "node_map_impl.h"
#include "node_description.h"

namespace GenApi {

// ---- Enumerations ----

gcstring EnumEntryNode::GetDisplayName() const {
    pugi::xml_node dn = m_xml.child("DisplayName");
    // A DisplayName element that is present but empty gives an empty name; the fallback depends on
    // the element, not on its text.
    return dn ? gcstring(dn.child_value()) : symbolic;
}

void EnumEntryNode::Configure(const NodeDescription& d) {
    pugi::xml_node symbolicName = d.Own("Symbolic");
    // The Name attribute stands in only when there is no Symbolic element.
    symbolic = symbolicName ? std::string(Trimmed(symbolicName.child_value())) : std::string(d.Xml().attribute("Name").value());
    pugi::xml_node v = d.Own("Value");
    if (!v) throw RUNTIME_EXCEPTION("Enumeration entry '%s' has no value", m_name.c_str());
    value = d.Int(v);
    if (auto nv = d.Own("NumericValue")) {
        numericValue = d.Float(nv);
        // The flag is needed because 0.0 can be a given numeric value; without it GetNumericValue
        // falls back to the integer value.
        hasNumericValue = true;
    }
    selfClearing = d.Yes(d.Own("IsSelfClearing"));
}

void EnumEntryNode::FromStringImpl(const std::string&, bool) {
    throw ACCESS_EXCEPTION("Enumeration entry '%s' is not writable", m_name.c_str());
}

void EnumerationNode::Configure(const NodeDescription& d) {
    // A reference wins over a literal when both are present.
    if (auto v = d.Own("pValue")) value = NumRef::Ref(d.NumericRef(v));
    else if (auto v = d.Own("Value")) { stored = d.Int(v); hasStored = true; }
    else throw RUNTIME_EXCEPTION("Enumeration '%s' has no value", m_name.c_str());
    // References are added for the entries known at this moment, so the list must be filled before
    // Configure runs.
    for (EnumEntryNode* e : entries) AddReference(e);
}

// A number kept here has no node to restrict it, hence RW.
EAccessMode EnumerationNode::OwnAccess() const { return value.node ? value.node->GetAccessMode() : RW; }

int64_t EnumerationNode::ComputeInt(bool ignoreCache) {
    return value.node ? value.node->IntValue(ignoreCache) : stored;
}

void EnumerationNode::StoreInt(int64_t v, bool verify) {
    if (value.node) {
        value.node->WriteInt(v, verify);
    } else {
        // This branch has to announce the change itself; the other one leaves the write wholly to
        // the referenced node.
        stored = v;
        ValueChanged();
    }
}

// Descriptions may give several entries one value and switch all but one
// off; the entry in use is the implemented one, and the available one among
// those. Access modes are asked only when the value is shared.
EnumEntryNode* EnumerationNode::FindByValue(int64_t v) const {
    auto matches = [v](const EnumEntryNode* e) { return e->value == v; };
    auto first = std::find_if(entries.begin(), entries.end(), matches);
    // A single match is returned without asking its access mode, so callers can receive an entry
    // that is not available.
    if (first == entries.end() || std::find_if(first + 1, entries.end(), matches) == entries.end())
        return first == entries.end() ? nullptr : *first;
    auto rank = [](EAccessMode mode) { return mode == NI ? 0 : mode == NA ? 1 : 2; };
    EnumEntryNode* best = nullptr;
    // Starting below the lowest rank lets the first match win even if all are NI. Ties keep the
    // earlier entry, and rank 2 ends the search: modes NI, NA, RO rank 0, 1, 2 and give the third
    // entry.
    int bestRank = -1;
    for (auto it = first; it != entries.end() && bestRank < 2; ++it) {
        if (!matches(*it)) continue;
        int r = rank((*it)->GetAccessMode());
        if (r > bestRank) {
            best = *it;
            bestRank = r;
        }
    }
    return best;
}

// The check concerns the entry, not the enumeration; callers have already run CheckWritable.
void EnumerationNode::WriteEntry(EnumEntryNode* entry, bool verify) {
    EAccessMode mode = entry->GetAccessMode();
    if (!IsAvailable(mode))
        throw ACCESS_EXCEPTION("Entry '%s' of enumeration '%s' is not available", entry->symbolic.c_str(), m_name.c_str());
    WriteInt(entry->value, verify);
}

void EnumerationNode::GetSymbolics(StringList_t& Symbolics) {
    EvalScope scope(this);
    Symbolics.clear();
    // Unlike GetEntries, which returns the full list, this leaves out entries that are not
    // available at the moment.
    for (EnumEntryNode* e : entries) if (IsAvailable(e->GetAccessMode())) Symbolics.push_back(e->symbolic);
}

void EnumerationNode::GetEntries(NodeList_t& Entries) {
    EvalScope scope(this);
    Entries.assign(entries.begin(), entries.end());
}

void EnumerationNode::SetIntValue(int64_t Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    EnumEntryNode* entry = FindByValue(Value);
    // Verify does not matter here: a number without an entry is refused even when verification is
    // off.
    if (!entry) throw OUT_OF_RANGE_EXCEPTION("Enumeration '%s' has no entry of value %" PRId64, m_name.c_str(), Value);
    WriteEntry(entry, Verify);
}

int64_t EnumerationNode::GetIntValue(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    int64_t v = IntValue(IgnoreCache);
    // Without Verify the raw number is returned even if no entry has it.
    if (Verify && !FindByValue(v)) throw OUT_OF_RANGE_EXCEPTION("Enumeration '%s' has no entry of value %" PRId64, m_name.c_str(), v);
    return v;
}

IEnumEntry* EnumerationNode::GetEntryByName(const gcstring& Symbolic) {
    EvalScope scope(this);
    for (EnumEntryNode* e : entries) if (e->symbolic == Symbolic) return e;
    return nullptr;
}

IEnumEntry* EnumerationNode::GetEntry(int64_t IntValue) {
    EvalScope scope(this);
    return FindByValue(IntValue);
}

IEnumEntry* EnumerationNode::GetCurrentEntry(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    // For a number without an entry the result is null when Verify is off; with Verify on,
    // GetIntValue throws first.
    return FindByValue(GetIntValue(Verify, IgnoreCache));
}

std::string EnumerationNode::ToStringImpl(bool verify, bool ignoreCache) {
    int64_t v = GetIntValue(verify, ignoreCache);
    EnumEntryNode* entry = FindByValue(v);
    // Reached with verify off, since GetIntValue has otherwise thrown already. There is no text to
    // return for such a number.
    if (!entry) throw ACCESS_EXCEPTION("Enumeration '%s': value %" PRId64 " matches no entry", m_name.c_str(), v);
    return entry->symbolic;
}

void EnumerationNode::FromStringImpl(const std::string& text, bool verify) {
    CheckWritable();
    for (EnumEntryNode* e : entries) {
        // The match is exact and the first one counts. Its own availability decides, even if
        // another entry with the same value could be used, whereas SetIntValue picks among those
        // entries by rank.
        if (e->symbolic == text) {
            WriteEntry(e, verify);
            return;
        }
    }
    throw INVALID_ARGUMENT_EXCEPTION("Enumeration '%s' has no entry '%s'", m_name.c_str(), text.c_str());
}

}  // namespace GenApi
