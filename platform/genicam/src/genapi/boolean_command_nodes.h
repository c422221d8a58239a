// Boolean nodes (an on and an off value over a number) and Command nodes
// (a value written to start an action, read back to see it done).
#pragma once

#include <cstdint>
#include <string>

#include "node.h"

namespace GenApi {

// The public calls check access and throw; ComputeInt and StoreInt are the engine-side hooks
// without those checks.
class BooleanNode : public ValueNode, public virtual IBoolean {
public:
    using ValueNode::ValueNode;
    NumRef value;
    int64_t stored = 0;
    bool hasStored = false;
    // Raw numbers in the source, free to differ from 1 and 0. If both were equal, GetValue would
    // answer true, since it tests onValue first.
    int64_t onValue = 1, offValue = 0;

    void SetValue(bool Value, bool Verify = true) override;
    bool GetValue(bool Verify = false, bool IgnoreCache = false) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
    EAccessMode OwnAccess() const override;
    bool IsNumeric() const override { return true; }
    void Configure(const NodeDescription& d) override;

protected:
    int64_t ComputeInt(bool ignoreCache) override;
    // Gives 1.0 or 0.0 whatever raw numbers stand for on and off.
    double ComputeFloat(bool ignoreCache) override { return static_cast<double>(RecallInt(ignoreCache)); }
    void StoreInt(int64_t v, bool verify) override;
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

class CommandNode : public ValueNode, public virtual ICommand {
public:
    using ValueNode::ValueNode;
    // Set by Configure and used without a null test afterwards.
    Node* target = nullptr;
    // Evaluated in Execute and again in IsDone, so a referenced value that changes in between also
    // changes what counts as done.
    NumRef commandValue;

    void Execute(bool Verify = true) override;
    bool IsDone(bool Verify = true) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
    EAccessMode OwnAccess() const override;
    void Configure(const NodeDescription& d) override;

protected:
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
};

}  // namespace GenApi
