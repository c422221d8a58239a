// Builds the nodes of a parsed description into a node map and links them.
#pragma once

#include <pugixml.hpp>

namespace GenApi {

class NodeMapImpl;

// Throws a GenICam exception for a description that cannot be used.
void LoadNodes(NodeMapImpl& map, pugi::xml_node root);

}  // namespace GenApi
