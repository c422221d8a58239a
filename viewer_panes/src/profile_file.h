// An initialisation profile: "[Section]" lines and "Key=Value" lines, read
// and written whole. Keys and sections match without regard to letter case;
// a key that is absent reads as empty text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::panes {

class ProfileFile {
public:
    explicit ProfileFile(std::string path);

    std::string Read(const std::string& section, const std::string& key) const;
    // nullopt deletes the key. The file is written at once; false when it cannot be.
    bool Write(const std::string& section, const std::string& key, const std::optional<std::string>& value);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    void Load();
    bool Save() const;

    std::string m_path;
    std::vector<Section> m_sections;
};

}  // namespace ombrix::panes
