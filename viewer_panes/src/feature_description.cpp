/*
 * Builds the descriptive text for one camera feature as a list of paragraphs made of styled runs.
 * DescribeFeature reads the node and passes its texts to a Writer, which appends headings,
 * labelled lines and bullets in reading order. An enumeration gets a further section for each
 * entry that is available. GenICam exceptions and thrown int codes become the result's error text
 * instead of leaving the function.
 */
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

// Holds a reference, so the FeatureDescription must outlive it. Each call appends at once, in call
// order.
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

FeatureDescription DescribeFeature(GenApi::INodeMap* map, const std::string& featureName) {
    FeatureDescription out;
    Writer w(out);
    try {
        GenApi::CNodePtr node(map ? map->GetNode(featureName) : nullptr);
        const std::string type = Property(node, "NodeType");
        w.Line({{node->GetDisplayName(), TextFormat::Heading}});
        w.Labelled("ToolTip", node->GetToolTip());
        w.Labelled("Description", node->GetDescription());
        // A paragraph without runs acts as a blank spacer line.
        w.Line({});
        w.Bullet("Feature Name : " + node->GetName());
        w.Bullet("NodeType : " + type);
        w.Bullet("Visibility : " + Property(node, "Visibility"));
        w.Bullet(std::string("Access Mode : ") + AccessModeText(node->GetAccessMode()));
        if (type == "Float") w.Bullet("Uint : " + GenApi::CFloatPtr(node)->GetUnit());
        if (type == "Enumeration") {
            GenApi::NodeList_t entries;
            GenApi::CEnumerationPtr(node)->GetEntries(entries);
            for (GenApi::INode* entry : entries) {
                // NI and NA entries are left out, while write-only, read-only and read-write ones
                // pass.
                if (!GenApi::IsAvailable(entry->GetAccessMode())) continue;
                w.Line({});
                w.Line({{entry->GetDisplayName(), TextFormat::EntryHeading}});
                w.Labelled("ToolTip", entry->GetToolTip());
                w.Labelled("Description", entry->GetDescription());
                w.Line({});
                // The symbolic is the short value such as "Off", whereas an entry node's own name
                // carries a longer prefix with the enumeration in it.
                w.Bullet("Feature Name : " + GenApi::CEnumEntryPtr(entry)->GetSymbolic());
                w.Bullet("Visibility : " + Property(entry, "Visibility"));
                w.Bullet(std::string("Access Mode : ") + AccessModeText(entry->GetAccessMode()));
            }
        }
    } catch (const GenICam::GenericException& e) {
        // Paragraphs written before the throw stay in the result, so a caller can get partial text
        // together with an error.
        out.error = e.GetDescription();
    } catch (int code) {
        // For feature "Gain" and code -5 this reads "Read register Gain is failed : -5."
        out.error = "Read register " + featureName + " is failed : " + std::to_string(code) + ".";
    }
    return out;
}

}  // namespace ombrix::panes
