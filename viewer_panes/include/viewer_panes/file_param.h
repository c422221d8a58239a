// The XML parameter file: a snapshot of a camera's writable features, one
// "Parameter" element per feature below the root "Device". The file declares
// euc-kr and is transcoded (code page 949) at the file boundary; in memory
// every text is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ombrix::panes {

enum ParameterType : int32_t {
    PARAM_INTEGER = 0,
    PARAM_FLOAT = 1,
    PARAM_STRING = 2,
    PARAM_ARRAY = 3,
    PARAM_BOOL = 4,
    PARAM_COMMAND = 5,
    PARAM_ENUM = 6,
};

// Largest parameter file read; anything bigger is refused before parsing.
constexpr size_t kMaxParameterFileSize = 16u << 20;

// Every operation returns 1 on success and 0 on failure; after a failure
// LastError() says why. Copies share one document, so every copy adds to
// the same file.
class CFileParam {
public:
    CFileParam();                                 // reading form
    explicit CFileParam(const std::string& deviceName);  // writing form
    virtual ~CFileParam();
    CFileParam(const CFileParam&) = default;
    CFileParam& operator=(const CFileParam&) = default;

    // INTEGER with addr 0 and BOOL, COMMAND, ENUM take an int32_t, or an
    // int64_t when len is 8 (an integer beyond 32 bits); FLOAT a double;
    // STRING and INTEGER with addr not 0 a NUL-terminated text; ARRAY len bytes.
    int AddParameter(const std::string& name, int type, int addr, const void* value, int len, int option);
    int SaveFile(const std::string& path);
    int LoadFile(const std::string& path);
    // The same parse, from bytes in memory (as they are stored in a file).
    int LoadBytes(const std::string& bytes);

    int GetDeviceName(std::string* name) const;
    int GetParameterCount(int* count) const;
    int GetParameterName(int index, std::string* name) const;
    int GetParameterType(int index, int* type) const;
    // The "addr" field: 1 marks an INTEGER held as hexadecimal text.
    int GetParameterAddress(int index, int* addr) const;
    // The "len" field: the value's size in memory.
    int GetParameterLength(int index, int* len) const;
    // The "option" field: 1 for a device-option feature.
    int GetParameterOption(int index, int* option) const;
    // The value converted by type, addr and len into `destination`; nothing
    // is written unless len fits `size` and the whole text converts.
    int GetParameterValue(int index, void* destination, size_t size) const;

    const std::string& LastError() const { return m_error; }
    // The document as it would be saved (UTF-8, indented).
    std::string Text() const;

private:
    struct Document;
    int Fail(std::string why) const;

    std::shared_ptr<Document> m_doc;
    std::string m_deviceName;
    mutable std::string m_error;
};

// The type word of a type code ("INTEGER" ...), or null.
const char* ParameterTypeWord(int type);

}  // namespace ombrix::panes
