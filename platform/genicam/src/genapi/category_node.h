// Categories: the tree of features a user interface shows.
#pragma once

#include <string>
#include <vector>

#include "node.h"

namespace GenApi {

// Holds plain pointers to the nodes grouped under one heading and carries no value, so it reads as
// an empty string whichever flags are passed; configuring, listing and writing are defined out of
// line.
class CategoryNode : public ValueNode, public virtual ICategory {
public:
    using ValueNode::ValueNode;
    std::vector<Node*> features;
    void GetFeatures(FeatureList_t& Features) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
    void Configure(const NodeDescription& d) override;

protected:
    std::string ToStringImpl(bool, bool) override { return {}; }
    void FromStringImpl(const std::string&, bool) override;
};

}  // namespace GenApi
