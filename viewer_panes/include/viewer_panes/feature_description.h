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

// What both output panes show of a feature, read once from the node map.
struct FeatureFacts {
    struct Entry {
        std::string displayName, toolTip, description, symbolic, visibility;
        GenApi::EAccessMode access = GenApi::NI;
    };
    bool found = false;
    std::string name, displayName, toolTip, description, type, visibilityText, unit;
    int visibility = -1;
    int access = -1;
    std::vector<Entry> entries;  // of an enumeration, in its order
    std::string error;           // a GenICam failure: what was read before it stays
};
FeatureFacts ExtractFeatureFacts(GenApi::INodeMap* map, const std::string& featureName);

const char* AccessModeText(GenApi::EAccessMode mode);
// The main viewer's page: formatted paragraphs.
FeatureDescription DescribeFeature(GenApi::INodeMap* map, const std::string& featureName);
FeatureDescription RenderDescription(const FeatureFacts& facts);
// The polarisation viewer's list: one line per fact.
std::vector<std::string> RenderDescriptionLines(const FeatureFacts& facts);

}  // namespace ombrix::panes
