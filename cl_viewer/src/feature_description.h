// The lines of the output pane's "Feature Description" tab.
#pragma once

#include "GenApi/GenApi.h"

#include <string>
#include <vector>

namespace ombrix::clviewer {

// Visibility, name, description, access mode and, for an enumeration, the
// display name of every entry. A GenICam failure is thrown after the lines
// read so far were stored in *lines.
void DescribeFeature(GenApi::INodeMap* map, const std::string& featureName, std::vector<std::string>* lines);

}  // namespace ombrix::clviewer
