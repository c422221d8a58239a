/*
 * Writes one node's properties as text lines, using the GenApi enum values as indexes into two
 * name tables.
 */
#include "feature_description.h"

namespace ombrix::clviewer {

void DescribeFeature(GenApi::INodeMap* map, const std::string& featureName, std::vector<std::string>* lines) {
    static const char* const kVisibility[] = {"Beginner", "Expert", "Guru", "Invisible"};
    static const char* const kAccess[] = {"NI", "NA", "WO", "RO", "RW"};
    // Cleared before the first possible throw, so a failure cannot leave the previous feature's
    // lines standing.
    lines->clear();
    if (!map) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
    GenApi::CNodePtr node(map->GetNode(featureName));
    GenICam::gcstring type, attributes;
    node->GetProperty("NodeType", type, attributes);
    const int visibility = node->GetVisibility();
    // The table follows the enum's order, Beginner 0 to Invisible 3; an undefined visibility lies
    // outside it and yields no line.
    if (visibility >= 0 && visibility <= 3) lines->push_back(std::string("Visibility: ") + kVisibility[visibility]);
    lines->push_back("FeatureName: " + featureName);
    lines->push_back("Description: " + node->GetDescription());
    const int access = node->GetAccessMode();
    // Same scheme, from NI at 0 to RW at 4.
    if (access >= 0 && access <= 4) lines->push_back(std::string("AccessMode: ") + kAccess[access]);
    if (type != "Enumeration") return;
    GenApi::NodeList_t entries;
    GenApi::CEnumerationPtr(node.Get())->GetEntries(entries);
    for (GenApi::INode* entry : entries) lines->push_back(entry->GetDisplayName());
}

}  // namespace ombrix::clviewer
