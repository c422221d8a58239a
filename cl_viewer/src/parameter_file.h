// The XML parameter file: root "Device" with "DeviceName", one "Parameter"
// per value with the attributes "Name" and "type" and the children "addr",
// "value", "len" and "option". The file is euc-kr on disk and UTF-8 here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::clviewer {

enum class ParamType { Integer = 0, Float = 1, String = 2, Array = 3, Bool = 4, Command = 5, Enum = 6 };

struct Parameter {
    std::string name;
    std::optional<ParamType> type;  // none for a type word that is none of the seven
    int64_t addr = 0;               // the hexadecimal marker of integers
    std::string value;
    int64_t len = 0;                // the stored value length
    int64_t option = 0;
};

class ParameterFile {
public:
    // A new document for that device.
    explicit ParameterFile(const std::string& deviceName);
    ParameterFile();
    ~ParameterFile();
    ParameterFile(const ParameterFile&) = delete;
    ParameterFile& operator=(const ParameterFile&) = delete;

    // A name that begins with a digit is not added.
    void AddParameter(const Parameter& parameter);
    // False with the reason when the file cannot be written.
    bool SaveFile(const std::string& path, std::string* error) const;
    // False with the reason when the file cannot be read or is not a
    // parameter file; the document is then empty.
    bool LoadFile(const std::string& path, std::string* error);

    std::string DeviceName() const;
    // The parameters in file order; numbers that are no numbers read as 0.
    std::vector<Parameter> Parameters() const;

    static const char* TypeWord(ParamType type);

private:
    struct Document;
    std::unique_ptr<Document> m_doc;
};

}  // namespace ombrix::clviewer
