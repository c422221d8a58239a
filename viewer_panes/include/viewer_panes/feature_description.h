// The text of the output pane's "Feature Description" page, free of widgets.
#pragma once

#include "GenApi/GenApi.h"

#include <string>
#include <vector>

namespace ombrix::panes {

enum class TextFormat {
    Default,
    Heading,       // the feature's display name: 17.5 pt, black
    EntryHeading,  // an enumeration entry's display name: 15 pt, RGB(36,164,148), bold
    Label          // "ToolTip : ", "Description : ": 11.5 pt, RGB(0,112,199), bold
};

struct TextRun {
    std::string text;
    TextFormat format = TextFormat::Default;
};

struct DescriptionParagraph {
    bool bullet = false;  // bulleted and indented by 300 twips
    std::vector<TextRun> runs;
};

struct FeatureDescription {
    std::vector<DescriptionParagraph> paragraphs;
    std::string error;  // a GenICam failure: what was written before it stays
};

const char* AccessModeText(GenApi::EAccessMode mode);
FeatureDescription DescribeFeature(GenApi::INodeMap* map, const std::string& featureName);

}  // namespace ombrix::panes
