// Text nodes: String (a stored text or another text node's) and StringReg
// (a register read as text up to its first zero byte).
#pragma once

#include <cstdint>
#include <string>

#include "register_nodes.h"

namespace GenApi {

// Common base of the text nodes: the public calls are implemented here once, while a subclass
// supplies ComputeText, StoreText and, where it has a limit, MaxLength.
class StringBase : public ValueNode, public virtual IString {
public:
    using ValueNode::ValueNode;
    void SetValue(const gcstring& Value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
    bool IsStringValued() const override { return true; }
    // Counted in bytes; INT64_MAX stands for no limit. SetValue compares against it only when
    // verifying.
    virtual int64_t MaxLength() { return INT64_MAX; }

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

class StringNode : public StringBase {
public:
    using StringBase::StringBase;
    // Null when the text is held in stored; otherwise reads, writes and the access mode all follow
    // this node.
    Node* target = nullptr;
    std::string stored;
    EAccessMode OwnAccess() const override;
    void Configure(const NodeDescription& d) override;
    int64_t MaxLength() override;

protected:
    std::string ComputeText(bool ignoreCache) override;
    void StoreText(const std::string& value, bool verify) override;
};

// WithRegister supplies raw byte access and caching through reg, and StringBase the text calls on
// top of the same bytes.
class StringRegNode : public WithRegister<StringBase> {
public:
    using WithRegister::WithRegister;
    int64_t MaxLength() override { return reg.Length(); }

protected:
    std::string ComputeText(bool ignoreCache) override;
    void StoreText(const std::string& value, bool verify) override;
};

}  // namespace GenApi
