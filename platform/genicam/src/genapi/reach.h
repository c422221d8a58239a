// How deep an evaluation starting at each node may nest, measured once over
// the whole map (when an evaluation first goes deep), so that a chain too
// long for the evaluation's depth bound is refused where it starts instead of
// after a walk down to the bound.
#pragma once

#include <memory>
#include <vector>

namespace GenApi {

class Node;

// Sets every node's m_reach: the longest chain of references from it that an
// evaluation may follow, in nodes. A cycle counts each of its nodes once (the
// evaluation's own depth bound stops a cycle that is really followed). Linear
// in nodes and references, and without recursion, whatever the chains.
void MeasureReach(const std::vector<std::unique_ptr<Node>>& nodes);

}  // namespace GenApi
