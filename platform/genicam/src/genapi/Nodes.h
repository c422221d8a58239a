// Node classes of the engine. One class per family of node types; the
// description's element name is kept as the node type.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Formula.h"
#include "GenApi/GenApi.h"

namespace GenApi {

class Node;
class NodeMapImpl;
class PortNode;

// A numeric property given as a constant or as a reference to a node.
struct NumRef {
    // Non-owning. Null means the number is the literal held in i and d.
    Node* node = nullptr;
    // Tells an absent property from a constant that happens to be zero, since i and d are 0 in
    // both cases.
    bool isSet = false;
    // Set by ConstF alone, which leaves i at 0: ConstF(2.5) gives d 2.5 and i 0, so i must not be
    // taken as the value while this is true.
    bool isFloat = false;
    int64_t i = 0;
    double d = 0.0;

    bool Present() const { return isSet; }
    int64_t Int(bool ignoreCache = false) const;
    double Float(bool ignoreCache = false) const;
    // Fills both forms, so either can be read without converting. The double copy is rounded
    // beyond 2^53: 9007199254740993 stays exact in i but becomes 9007199254740992 in d.
    static NumRef Const(int64_t v) { NumRef r; r.isSet = true; r.i = v; r.d = static_cast<double>(v); return r; }
    static NumRef ConstF(double v) { NumRef r; r.isSet = true; r.isFloat = true; r.d = v; return r; }
    // Pass a real node. Present() is true even when n is null, and the result would then look just
    // like the constant 0.
    static NumRef Ref(Node* n) { NumRef r; r.isSet = true; r.node = n; return r; }
};

// Where an Integer or Float takes its value from: a reference (pValue), or
// one of several chosen by an index node (pValueIndexed and pValueDefault).
// Neither means the node stores its own value.
struct ValueChoice {
    NumRef value;
    // Null when no index node takes part, in which case value alone can name a source.
    Node* index = nullptr;
    // Pairs of an index value and the reference it selects. An index value without a pair here is
    // a case for indexedDefault.
    std::vector<std::pair<int64_t, NumRef>> indexed;
    NumRef indexedDefault;

    // The reference in force, or null for a stored value. An index that
    // selects nothing throws, or sets *missing when that is given.
    const NumRef* Target(const std::string& owner, bool* missing = nullptr) const;
};

// Serialises a public node operation on the map's lock and bounds the depth
// of nested evaluation, so that a reference cycle raises an exception.
class EvalScope {
public:
    // Meant as a local variable at the top of a public operation, before access is checked, so
    // that the check and the read or write that follows run under one hold of the lock. It takes a
    // const node so that const operations can open a scope too.
    explicit EvalScope(const Node* node);
    // Ends the scope, also when an exception leaves the operation, which is why operations can
    // throw from any point without cleaning up.
    ~EvalScope();
    // A copy would run the destructor twice for one entry and so leave the scope once too often.
    EvalScope(const EvalScope&) = delete;
    EvalScope& operator=(const EvalScope&) = delete;

private:
    // All that the destructor has to work with, as the node itself is not kept.
    NodeMapImpl* m_map;
};

// Base of the node classes, with two sides. The INode side serves callers outside the engine; the
// engine side lets nodes read and write each other for references and formulas without access
// checks. Links between nodes are plain pointers that own nothing, so the nodes they name must
// live as long as the links are used.
class Node : public virtual INode {
    friend class Loader;

public:
    Node(NodeMapImpl* map, std::string name, const char* nodeType, pugi::xml_node xml);
    ~Node() override;

    // INode
    EAccessMode GetAccessMode() const override;
    gcstring GetName(bool FullQualified = false) const override;
    ENameSpace GetNameSpace() const override { return m_nameSpace; }
    EVisibility GetVisibility() const override { return m_visibility; }
    void InvalidateNode() override;
    // Follows the virtual GetCachingMode, so a subclass overrides that one and both answers stay
    // in step.
    bool IsCachable() const override { return GetCachingMode() != NoCache; }
    // A node without a register has nothing cached; WithRegister overrides this with the
    // register's own mode.
    ECachingMode GetCachingMode() const override { return NoCache; }
    int64_t GetPollingTime() const override { return m_pollingTime; }
    gcstring GetToolTip() const override;
    gcstring GetDescription() const override;
    gcstring GetDisplayName() const override;
    gcstring GetDeviceName() const override;
    INodeMap* GetNodeMap() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
    bool IsFeature() const override { return m_isFeature; }
    bool IsDeprecated() const override { return m_deprecated; }
    void GetChildren(NodeList_t& Children) const override;
    void GetParents(NodeList_t& Parents) const override;
    void GetPropertyNames(gcstring_vector& PropertyNames) const override;
    bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const override;

    // Engine side.
    const std::string& Name() const { return m_name; }
    const char* NodeType() const { return m_nodeType; }
    NodeMapImpl* Map() const { return m_map; }
    pugi::xml_node Xml() const { return m_xml; }

    // Access before availability, lock and imposed modes are applied.
    virtual EAccessMode OwnAccess() const { return RO; }
    // Values for references and formulas (no access checks).
    virtual bool IsNumeric() const { return false; }
    // FloatBase nodes answer true here and to IsNumeric as well, so this is the test that tells a
    // float from an integer.
    virtual bool IsFloatValued() const { return false; }
    virtual bool IsStringValued() const { return false; }
    virtual int64_t IntValue(bool ignoreCache);
    virtual double FloatValue(bool ignoreCache);
    virtual void WriteInt(int64_t value, bool verify);
    virtual void WriteFloat(double value, bool verify);
    virtual std::string StringValue(bool ignoreCache);
    virtual void WriteString(const std::string& value, bool verify);
    // The full 64-bit range stands for no limit; subclasses with real limits override IntMin and
    // IntMax.
    virtual int64_t IntMin() { return INT64_MIN; }
    virtual int64_t IntMax() { return INT64_MAX; }
    virtual int64_t IntInc() { return 1; }
    virtual double FloatMin() { return static_cast<double>(IntMin()); }
    // Built on the virtual IntMax, so an integer subclass that narrows its range narrows this one
    // too. The default is not exact: INT64_MAX is 9223372036854775807 but converts to
    // 9223372036854775808.0, which no longer fits an int64_t when cast back.
    virtual double FloatMax() { return static_cast<double>(IntMax()); }
    virtual ERepresentation Representation() { return PureNumber; }
    virtual std::string Unit() const { return {}; }
    // Drops the node's own cached value, if it has one.
    virtual void DropCache() {}
    // Override together with DropCache, as WithRegister does: after a drop this has to answer
    // false.
    virtual bool HasValidCache() const { return false; }

    // Set by the loader.
    void SetCommon();
    void AddDependent(Node* dependent);
    void AddReference(Node* target);
    // Only raises the flag, so a node listed by several categories can be marked again without
    // harm.
    void MarkFeature() { m_isFeature = true; }
    void AddSelected(Node* n) { m_selected.push_back(n); }
    void AddSelecting(Node* n) { m_selecting.push_back(n); }

    // Condition nodes that limit the access OwnAccess reports. Null means no such condition was
    // set.
    Node* m_isImplemented = nullptr;
    Node* m_isAvailable = nullptr;
    Node* m_isLocked = nullptr;
    // RW takes nothing away from the node's own access, so it serves as the neutral default.
    EAccessMode m_imposed = RW;
    std::vector<Node*> m_dependents;  // nodes whose value may change when this one does
    std::vector<Node*> m_references;  // nodes this one refers to
    std::vector<Node*> m_parents;     // nodes that refer to this one
    // Nodes this one selects. ValueNode::IsSelector is true as soon as the list has an entry.
    std::vector<Node*> m_selected;
    std::vector<Node*> m_selecting;
    bool m_dependentsDropped = false;  // see NodeMapImpl::InvalidateDependents

protected:
    // Returns nothing, so a refusal can only reach the caller as an exception. Public operations
    // call it before they use the engine side, which does not check access itself.
    void CheckReadable() const;
    void CheckWritable() const;
    // Invalidates the caches of every node that depends on this one.
    void ValueChanged();

    NodeMapImpl* m_map;
    std::string m_name;
    // A bare pointer, not a copy, so the text has to outlive the node; a string literal does.
    const char* m_nodeType;
    // A pugixml handle into the loaded document, not a copy of the element. The document must stay
    // alive and in place while this is used.
    pugi::xml_node m_xml;
    EVisibility m_visibility = Beginner;
    ENameSpace m_nameSpace = Custom;
    // In GenApi -1 means that the node has no polling time.
    int64_t m_pollingTime = -1;
    bool m_isFeature = false;
    bool m_deprecated = false;
};

// IValue and ISelector parts shared by every value node.
class ValueNode : public Node, public virtual IValue, public virtual ISelector {
public:
    using Node::Node;
    // Lets a caller that holds only the IValue side get to the INode side of the same object.
    INode* GetNode() override { return this; }
    bool IsValueCacheValid() const override;
    bool IsSelector() const override { return !m_selected.empty(); }
    void GetSelectedFeatures(FeatureList_t& Features) const override;
    void GetSelectingFeatures(FeatureList_t& Features) const override;
    // ToString and FromString are the shared public entries for text; a value type supplies only
    // ToStringImpl and FromStringImpl.
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;

protected:
    virtual std::string ToStringImpl(bool verify, bool ignoreCache) = 0;
    virtual void FromStringImpl(const std::string& text, bool verify) = 0;
};

// Register location and cache shared by every register node.
class RegisterCore {
public:
    // Only stores the pointer. WithRegister relies on this, as it passes its this pointer while
    // the object is still being built.
    explicit RegisterCore(Node* owner) : m_owner(owner) {}
    struct IndexPart {
        // The node whose current value moves the address. Because of it one register can stand for
        // different addresses from one access to the next.
        Node* index;
        NumRef offset;
    };
    // Parts of the address, each a constant or a reference; GenICam adds the parts up.
    std::vector<NumRef> addresses;
    std::vector<IndexPart> indexes;
    NumRef length;
    // Not owned. Has to be set before a transfer, as the register has no other way to the device.
    PortNode* port = nullptr;
    EAccessMode access = RW;
    ECachingMode caching = WriteThrough;
    // Overrules caching: GetCachingMode reports NoCache for a polled register whatever mode is set
    // here.
    bool polled = false;

    int64_t Address() const;
    int64_t Length() const;
    EAccessMode Access() const;
    void Read(uint8_t* buffer, int64_t length, bool ignoreCache);
    void Write(const uint8_t* buffer, int64_t length);
    // Clears only the flag. The bytes and the address stay behind, so Valid must be tested before
    // they are used.
    void Drop() { m_valid = false; }
    bool Valid() const { return m_valid; }
    bool Overlaps(int64_t address, int64_t length) const;

private:
    void Fill(const uint8_t* buffer, int64_t length, int64_t address);

    // The node that holds this core as a member, so the pointer lives exactly as long as the core.
    // A copied core would still name the old node.
    Node* m_owner;
    std::vector<uint8_t> m_cache;
    // The address the cached bytes belong to. Index nodes and referenced addresses can move the
    // register, and bytes from the earlier place are then no answer for the new one, even with
    // m_valid set.
    int64_t m_cachedAddress = 0;
    bool m_valid = false;
};

// IRegister over a RegisterCore.
template <class Base>
class WithRegister : public Base, public virtual IRegister {
public:
    using Base::Base;
    // Base is complete at this point but this class is not, so nothing may be called on the owner
    // yet.
    RegisterCore reg{this};

    void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) override;
    void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetLength() override;
    int64_t GetAddress() override;
    // With caching at WriteThrough and polled true the result is NoCache, and IsCachable turns
    // false with it.
    ECachingMode GetCachingMode() const override { return reg.polled ? NoCache : reg.caching; }
    // Replaces the RO default of Node, so whether a register can be written comes from its own
    // access mode.
    EAccessMode OwnAccess() const override { return reg.Access(); }
    void DropCache() override { reg.Drop(); }
    bool HasValidCache() const override { return reg.Valid(); }
};

// ---- integers ----

class IntegerBase : public ValueNode, public virtual IInteger {
public:
    using ValueNode::ValueNode;
    // The public calls stay the same for the integer types shown here. A subclass changes what
    // they work on by overriding IntValue, WriteInt, IntMin, IntMax and IntInc.
    void SetValue(int64_t Value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;
    int64_t GetInc() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

    bool IsNumeric() const override { return true; }
    double FloatValue(bool ignoreCache) override { return static_cast<double>(IntValue(ignoreCache)); }
    void WriteFloat(double value, bool verify) override;
    ERepresentation Representation() override;
    std::string Unit() const override { return m_unit; }

    std::string m_unit;
    // Means not given, which is different from an explicit PureNumber, so an override of
    // Representation can tell the two apart.
    ERepresentation m_representation = _UndefinedRepresentation;

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
    // Returns nothing; a value outside the range can only be reported as an exception.
    void CheckRange(int64_t value);
};

// Integer: a constant, a reference or an indexed choice of references.
class IntegerNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    // Decides between a reference and the stored value. When it names no reference, stored is the
    // node's value.
    ValueChoice choice;
    int64_t stored = 0;
    // Needed because 0 is a legal stored value and cannot mark a missing one.
    bool hasStored = false;
    std::vector<Node*> copies;
    // Each may be absent, so test Present() before using one: an absent limit would otherwise read
    // as 0.
    NumRef min, max, inc;

    EAccessMode OwnAccess() const override;
    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v, bool verify) override;
    int64_t IntMin() override;
    int64_t IntMax() override;
    int64_t IntInc() override;
    ERepresentation Representation() override;
    std::string Unit() const override;
};

// An integer held in a register, either the whole register or a field of its bits. Address,
// length, access and cache come from reg; this class adds only how the bytes become a number.
class IntRegNode : public WithRegister<IntegerBase> {
public:
    using WithRegister::WithRegister;
    // Decides what the top bit means: an 8-bit field holding 0xFF is -1 when signed and 255 when
    // not.
    bool isSigned = false;
    bool littleEndian = true;
    bool masked = false;
    // Numbered differently for the two byte orders, so do not use them as shifts directly; FieldOf
    // turns them into a shift and a width.
    int bitA = 0, bitB = 0;  // the field's end bits as the description numbers them

    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v, bool verify) override;
    int64_t IntMin() override;
    int64_t IntMax() override;

private:
    // The field within a register of the given length, as shift and width.
    // Big-endian registers number their bits from the most significant one.
    struct Field {
        int shift;
        int width;
    };
    // Needs the length because big-endian numbering starts at the top: bits 0 to 7 of a 4-byte
    // big-endian register are shift 24, width 8, while in a little-endian one they are shift 0,
    // width 8.
    Field FieldOf(int64_t length) const;
    // Evaluates the length anew on each call, and that may follow a node reference. Code that
    // already has the length can call FieldOf instead.
    Field CurrentField() const { return FieldOf(reg.Length()); }
};

// How a formula names a converter's own value: FROM in FormulaTo (the value
// being set), TO in FormulaFrom (the target's value); named expressions of a
// converter serve both formulas.
enum class ConverterValue { None, From, To, Either };

// Shared state of nodes that evaluate formulas over named variables.
struct FormulaVariables {
    std::vector<std::pair<std::string, Node*>> variables;
    std::vector<std::pair<std::string, NumRef>> constants;
    // Formulas in their own right that other formulas use by name, so reading one variable can
    // start another evaluation.
    std::vector<std::pair<std::string, Formula>> expressions;

    // Turns a name into the slot number that Read takes, so that evaluation need not search by
    // name. The lists have to be filled before names are resolved.
    int Resolve(std::string_view name) const;
    // special: the converter's own value, when a converter formula runs.
    FormulaValue Read(int slot, bool ignoreCache, bool floatMode, const FormulaValue* special, Node* owner);
    void CompileAll(Formula& f, ConverterValue own);
};

// An integer computed from other nodes by a formula. It stores nothing and overrides no write
// method, which fits its fixed RO access.
class IntSwissKnifeNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    Formula formula;
    FormulaVariables vars;
    EAccessMode OwnAccess() const override { return RO; }
    int64_t IntValue(bool ignoreCache) override;
};

// Shows the target's value through a pair of formulas: reads apply from, writes apply to. If from
// is TO*10 and to is FROM/10, a target of 5 reads as 50, and setting 50 writes 5. The two should
// undo each other, or a value read back differs from the one set.
class IntConverterNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    Formula to, from;
    FormulaVariables vars;
    Node* target = nullptr;
    // Tells whether the formula rises or falls. A falling one turns the range round: with 100-TO
    // and a target from 0 to 30 the ends give 100 and 70, so the minimum comes from the target's
    // maximum.
    ESlope slope = Automatic;
    EAccessMode OwnAccess() const override;
    int64_t IntValue(bool ignoreCache) override;
    void WriteInt(int64_t v, bool verify) override;
    int64_t IntMin() override;
    int64_t IntMax() override;

private:
    // FormulaFrom applied to a value of the target.
    int64_t Convert(int64_t raw);
};

// ---- floats ----

class FloatBase : public ValueNode, public virtual IFloat {
public:
    using ValueNode::ValueNode;
    void SetValue(double Value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override;
    double GetInc() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    EDisplayNotation GetDisplayNotation() const override { return m_notation; }
    int64_t GetDisplayPrecision() const override { return m_precision; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

    bool IsNumeric() const override { return true; }
    bool IsFloatValued() const override { return true; }
    int64_t IntValue(bool ignoreCache) override;
    // Forwards to the virtual WriteFloat, so a float subclass has a single write method to supply.
    void WriteInt(int64_t value, bool verify) override { WriteFloat(static_cast<double>(value), verify); }
    // Uses the negated maximum because numeric_limits<double>::min() is the smallest positive
    // normal number, not the lowest value.
    double FloatMin() override { return -std::numeric_limits<double>::max(); }
    double FloatMax() override { return std::numeric_limits<double>::max(); }
    // Null means the node has no increment. A result that is not null points into the node and is
    // not owned by the caller.
    virtual NumRef* IncRef() { return nullptr; }
    ERepresentation Representation() override;
    std::string Unit() const override { return m_unit; }

    std::string m_unit;
    ERepresentation m_representation = _UndefinedRepresentation;
    EDisplayNotation m_notation = fnAutomatic;
    int64_t m_precision = 6;

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

class FloatNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    ValueChoice choice;
    double stored = 0;
    bool hasStored = false;
    NumRef min, max, inc;

    EAccessMode OwnAccess() const override;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v, bool verify) override;
    double FloatMin() override;
    double FloatMax() override;
    // Hands out the member only when it was given, so callers test one pointer and never meet an
    // absent NumRef.
    NumRef* IncRef() override { return inc.Present() ? &inc : nullptr; }
    ERepresentation Representation() override;
    std::string Unit() const override;
};

class FloatRegNode : public WithRegister<FloatBase> {
public:
    using WithRegister::WithRegister;
    // Byte order of the stored IEEE number: the bytes 00 00 80 3F are 1.0 in little-endian order,
    // while big-endian order stores 1.0 as 3F 80 00 00.
    bool littleEndian = true;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v, bool verify) override;
};

class SwissKnifeNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    Formula formula;
    FormulaVariables vars;
    EAccessMode OwnAccess() const override { return RO; }
    double FloatValue(bool ignoreCache) override;
};

// The floating-point counterpart of IntConverterNode, with the same roles for to, from and slope.
class ConverterNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    Formula to, from;
    FormulaVariables vars;
    Node* target = nullptr;
    ESlope slope = Automatic;
    EAccessMode OwnAccess() const override;
    double FloatValue(bool ignoreCache) override;
    void WriteFloat(double v, bool verify) override;
    double FloatMin() override;
    double FloatMax() override;

private:
    double Convert(double raw);
};

// ---- the rest ----

class BooleanNode : public ValueNode, public virtual IBoolean {
public:
    using ValueNode::ValueNode;
    NumRef value;
    int64_t stored = 0;
    bool hasStored = false;
    int64_t onValue = 1, offValue = 0;

    void SetValue(bool Value, bool Verify = true) override;
    // Const, although the engine's IntValue is not, so it cannot ask this node's own IntValue and
    // has to read the source itself.
    bool GetValue(bool Verify = false, bool IgnoreCache = false) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
    EAccessMode OwnAccess() const override;
    bool IsNumeric() const override { return true; }
    int64_t IntValue(bool ignoreCache) override;
    double FloatValue(bool ignoreCache) override { return static_cast<double>(IntValue(ignoreCache)); }
    void WriteInt(int64_t v, bool verify) override;

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

class CommandNode : public ValueNode, public virtual ICommand {
public:
    using ValueNode::ValueNode;
    Node* target = nullptr;
    NumRef commandValue;

    void Execute(bool Verify = true) override;
    bool IsDone(bool Verify = true) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
    EAccessMode OwnAccess() const override;

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

class StringBase : public ValueNode, public virtual IString {
public:
    using ValueNode::ValueNode;
    void SetValue(const gcstring& Value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
    bool IsStringValued() const override { return true; }
    // INT64_MAX stands for no limit; a register gives its length instead.
    virtual int64_t MaxLength() { return INT64_MAX; }

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

class StringNode : public StringBase {
public:
    using StringBase::StringBase;
    // Null means that the text lives in stored.
    Node* target = nullptr;
    std::string stored;
    EAccessMode OwnAccess() const override;
    std::string StringValue(bool ignoreCache) override;
    void WriteString(const std::string& value, bool verify) override;
    int64_t MaxLength() override;
};

class StringRegNode : public WithRegister<StringBase> {
public:
    using WithRegister::WithRegister;
    std::string StringValue(bool ignoreCache) override;
    void WriteString(const std::string& value, bool verify) override;
    // Counts bytes, and follows a referenced length whenever that changes.
    int64_t MaxLength() override { return reg.Length(); }
};

// Raw bytes without a number or string meaning: IsNumeric and IsStringValued keep their false
// defaults, and content is reached through Get, Set or the text form.
class RegisterNode : public WithRegister<ValueNode> {
public:
    using WithRegister::WithRegister;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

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
    // An entry with value 2 and no numeric value gives 2.0; with a numeric value of 0.5 it gives
    // 0.5. The flag is needed because 0.0 is a legal numeric value.
    double GetNumericValue() override { return hasNumericValue ? numericValue : static_cast<double>(value); }
    bool IsSelfClearing() override { return selfClearing; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }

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
    // Not owned; the entries are nodes of their own.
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
    // References and formulas see an enumeration as the integer value of its entry, not as its
    // symbolic name.
    bool IsNumeric() const override { return true; }
    int64_t IntValue(bool ignoreCache) override;
    double FloatValue(bool ignoreCache) override { return static_cast<double>(IntValue(ignoreCache)); }
    void WriteInt(int64_t v, bool verify) override;

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;

private:
    EnumEntryNode* FindByValue(int64_t v) const;
    void WriteEntry(EnumEntryNode* entry, bool verify);
};

class CategoryNode : public ValueNode, public virtual ICategory {
public:
    using ValueNode::ValueNode;
    std::vector<Node*> features;
    void GetFeatures(FeatureList_t& Features) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }

protected:
    std::string ToStringImpl(bool, bool) override { return {}; }
    void FromStringImpl(const std::string&, bool) override;
};

// Derives from Node and not from ValueNode, so a port has no text form and no selector side.
class PortNode : public Node, public virtual IPort {
public:
    using Node::Node;
    // Null until an outside implementation is attached, and not owned by the node.
    IPort* port = nullptr;
    bool swapEndianess = false;
    // Points at the reg members inside register nodes, so those nodes must not move or go away
    // while they are listed.
    std::vector<RegisterCore*> registers;

    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    // Port access without locking or cache upkeep, for register nodes.
    void ReadRaw(void* buffer, int64_t address, int64_t length);
    // Leaves the caches of other registers as they were. After a write the caller has to run
    // DropOverlapping, or registers that share bytes with the range keep answering with old
    // values.
    void WriteRaw(const void* buffer, int64_t address, int64_t length);
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
    EAccessMode OwnAccess() const override;
    // Drops cached register values that a write to this range changes.
    void DropOverlapping(int64_t address, int64_t length, const RegisterCore* except);
};

}  // namespace GenApi
