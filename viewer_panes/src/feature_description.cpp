#include "viewer_panes/feature_description.h"

namespace ombrix::panes {

const char* AccessModeText(GenApi::EAccessMode mode) {
    switch (mode) {
    case GenApi::NI: return "[NI] Not implemented";
    case GenApi::NA: return "[NA] Not available";
    case GenApi::WO: return "[WO] Write Only";
    case GenApi::RO: return "[RO] Read Only";
    case GenApi::RW: return "[RW] Read and Write";
    default: return "";
    }
}

namespace {

std::string Property(GenApi::INode* node, const char* name) {
    GenICam::gcstring value, attribute;
    node->GetProperty(name, value, attribute);
    return value;
}

class Writer {
public:
    explicit Writer(FeatureDescription& out) : m_out(out) {}
    void Line(std::vector<TextRun> runs) { m_out.paragraphs.push_back({false, std::move(runs)}); }
    void Bullet(const std::string& text) { m_out.paragraphs.push_back({true, {{text}}}); }
    void Labelled(const char* label, const std::string& value) {
        Line({{std::string(label) + " : ", TextFormat::Label}, {value}});
    }

private:
    FeatureDescription& m_out;
};

}  // namespace

FeatureFacts ExtractFeatureFacts(GenApi::INodeMap* map, const std::string& featureName) {
    FeatureFacts facts;
    facts.name = featureName;
    try {
        GenApi::CNodePtr node(map ? map->GetNode(featureName) : nullptr);
        facts.type = Property(node, "NodeType");
        facts.found = true;
        facts.displayName = node->GetDisplayName();
        facts.toolTip = node->GetToolTip();
        facts.description = node->GetDescription();
        facts.visibilityText = Property(node, "Visibility");
        facts.visibility = int(node->GetVisibility());
        facts.access = int(node->GetAccessMode());
        if (facts.type == "Float") facts.unit = GenApi::CFloatPtr(node)->GetUnit();
        if (facts.type == "Enumeration") {
            GenApi::NodeList_t entries;
            GenApi::CEnumerationPtr(node)->GetEntries(entries);
            for (GenApi::INode* entry : entries) {
                facts.entries.push_back({std::string(entry->GetDisplayName()), std::string(entry->GetToolTip()),
                                         std::string(entry->GetDescription()),
                                         std::string(GenApi::CEnumEntryPtr(entry)->GetSymbolic()),
                                         Property(entry, "Visibility"), entry->GetAccessMode()});
            }
        }
    } catch (const GenICam::GenericException& e) {
        facts.error = e.GetDescription();
    } catch (int code) {
        facts.error = "Read register " + featureName + " is failed : " + std::to_string(code) + ".";
    }
    return facts;
}

FeatureDescription DescribeFeature(GenApi::INodeMap* map, const std::string& featureName) {
    return RenderDescription(ExtractFeatureFacts(map, featureName));
}

FeatureDescription RenderDescription(const FeatureFacts& facts) {
    FeatureDescription out;
    out.error = facts.error;
    if (!facts.found) return out;
    Writer w(out);
    w.Line({{facts.displayName, TextFormat::Heading}});
    w.Labelled("ToolTip", facts.toolTip);
    w.Labelled("Description", facts.description);
    w.Line({});
    w.Bullet("Feature Name : " + facts.name);
    w.Bullet("NodeType : " + facts.type);
    w.Bullet("Visibility : " + facts.visibilityText);
    w.Bullet(std::string("Access Mode : ") + AccessModeText(GenApi::EAccessMode(facts.access)));
    if (facts.type == "Float") w.Bullet("Uint : " + facts.unit);
    for (const FeatureFacts::Entry& entry : facts.entries) {
        if (!GenApi::IsAvailable(entry.access)) continue;
        w.Line({});
        w.Line({{entry.displayName, TextFormat::EntryHeading}});
        w.Labelled("ToolTip", entry.toolTip);
        w.Labelled("Description", entry.description);
        w.Line({});
        w.Bullet("Feature Name : " + entry.symbolic);
        w.Bullet("Visibility : " + entry.visibility);
        w.Bullet(std::string("Access Mode : ") + AccessModeText(entry.access));
    }
    return out;
}

std::vector<std::string> RenderDescriptionLines(const FeatureFacts& facts) {
    static const char* const kVisibility[] = {"Beginner", "Expert", "Guru", "Invisible"};
    static const char* const kAccess[] = {"NI", "NA", "WO", "RO", "RW"};
    std::vector<std::string> lines;
    if (!facts.found) return lines;
    if (facts.visibility >= 0 && facts.visibility < 4) lines.push_back(std::string("Visibility: ") + kVisibility[facts.visibility]);
    lines.push_back("FeatureName: " + facts.name);
    lines.push_back("Description: " + facts.description);
    if (facts.access >= 0 && facts.access < 5) lines.push_back(std::string("AccessMode: ") + kAccess[facts.access]);
    for (const FeatureFacts::Entry& entry : facts.entries) lines.push_back(entry.displayName);
    return lines;
}

}  // namespace ombrix::panes
