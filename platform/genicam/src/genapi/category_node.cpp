/*
 * Collects the nodes a category lists, marks each as a feature, and hands out those that have a
 * value interface.
 */
#include "category_node.h"

#include "node_map_impl.h"
#include "node_description.h"

namespace GenApi {

// ---- Category ----

void CategoryNode::Configure(const NodeDescription& d) {
    for (pugi::xml_node f : d.OwnAll("pFeature")) {
        Node* t = d.Ref(f);
        t->MarkFeature();
        features.push_back(t);
    }
}

void CategoryNode::GetFeatures(FeatureList_t& Features) const {
    EvalScope scope(this);
    Features.clear();
    // Nodes without an IValue side are skipped silently, so the result can be shorter than
    // features.
    for (Node* f : features) if (auto* v = dynamic_cast<IValue*>(f)) Features.push_back(v);
}

void CategoryNode::FromStringImpl(const std::string&, bool) {
    throw ACCESS_EXCEPTION("Category '%s' has no value", m_name.c_str());
}

}  // namespace GenApi
