/*
 * Builds, saves, loads and lists a parameter document held as a pugixml tree. Text in the tree is
 * UTF-8; Convert turns it into euc-kr just before it is written and back before it is parsed. The
 * methods share m_doc, which holds the tree together with a handle to its Device element. Without
 * that element, as after the default constructor or a failed load, AddParameter does nothing and
 * the readers give empty results.
 */
#include "parameter_file.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include <pugixml.hpp>

namespace ombrix::clviewer {
namespace {

// Indexed by the ParamType value, so the order must follow the enum: ParamType::Bool is 4 and
// gives "BOOL". Parameters() searches the same table the other way.
constexpr const char* kTypeWords[] = {"INTEGER", "FLOAT", "STRING", "ARRAY", "BOOL", "COMMAND", "ENUM"};
constexpr char kFileEncoding[] = "EUC-KR";

// Whole-text conversion; nothing when the text does not convert.
std::optional<std::string> Convert(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return std::nullopt;
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* o = buffer;
        size_t outLeft = sizeof buffer;
        // iconv moves in and inLeft past what it converted, so each round goes on where the last
        // one stopped. A full buffer gives E2BIG, which just means another round; an invalid or
        // cut-off character gives another errno and fails the whole text.
        const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(buffer, size_t(o - buffer));
        if (r == size_t(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

// A decimal number of the file; 0 when the text is none (or does not fit).
int64_t Number(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    int64_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    if (*text == '+') ++text;
    // from_chars takes neither leading blanks nor a plus sign, hence the skipping before it. It
    // stops at the first character that is no digit: " +12x" gives 12, while "x12" and a number
    // beyond 64 bits give 0.
    if (std::from_chars(text, end, value).ec != std::errc()) return 0;
    return value;
}

}  // namespace

struct ParameterFile::Document {
    pugi::xml_document xml;
    pugi::xml_node device;
};

ParameterFile::ParameterFile() : m_doc(std::make_unique<Document>()) {}

ParameterFile::ParameterFile(const std::string& deviceName) : ParameterFile() {
    auto declaration = m_doc->xml.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "euc-kr";
    m_doc->device = m_doc->xml.append_child("Device");
    m_doc->device.append_attribute("DeviceName") = deviceName.c_str();
}

ParameterFile::~ParameterFile() = default;

const char* ParameterFile::TypeWord(ParamType type) { return kTypeWords[int(type)]; }

void ParameterFile::AddParameter(const Parameter& p) {
    // A parameter without a type has no word to write, and without a Device element there is
    // nowhere to append.
    if (!m_doc->device || !p.type) return;
    if (!p.name.empty() && std::isdigit(static_cast<unsigned char>(p.name[0]))) return;
    pugi::xml_node node = m_doc->device.append_child("Parameter");
    node.append_attribute("Name") = p.name.c_str();
    node.append_attribute("type") = TypeWord(*p.type);
    node.append_child("addr").text() = std::to_string(p.addr).c_str();
    node.append_child("value").text() = p.value.c_str();
    node.append_child("len").text() = std::to_string(p.len).c_str();
    node.append_child("option").text() = std::to_string(p.option).c_str();
}

bool ParameterFile::SaveFile(const std::string& path, std::string* error) const {
    std::ostringstream text;
    m_doc->xml.save(text, "\t", pugi::format_indent, pugi::encoding_utf8);
    // Converted before the file is opened for truncation, so a value that euc-kr cannot hold
    // leaves an existing file as it was.
    const auto encoded = Convert(text.str(), "UTF-8", kFileEncoding);
    if (!encoded) {
        *error = "A value cannot be written in euc-kr";
        return false;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << *encoded;
    // Closing flushes the stream, so an error of the last write shows in the test below.
    file.close();
    if (!file) {
        *error = "Cannot write the file " + path;
        return false;
    }
    return true;
}

bool ParameterFile::LoadFile(const std::string& path, std::string* error) {
    // Replaced before the file is opened, so even an unreadable path drops the former parameters.
    m_doc = std::make_unique<Document>();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "Cannot read the file " + path;
        return false;
    }
    const std::string raw{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The declaration names the file's encoding; euc-kr is what we write.
    const size_t declEnd = raw.find("?>");
    // Without "?>" the declaration counts as empty and the bytes are taken as UTF-8.
    const std::string declaration = raw.substr(0, declEnd == std::string::npos ? 0 : declEnd);
    std::string lower;
    for (char c : declaration) lower += char(std::tolower(static_cast<unsigned char>(c)));
    std::optional<std::string> utf8 = raw;
    if (lower.find("euc-kr") != std::string::npos) utf8 = Convert(raw, kFileEncoding, "UTF-8");
    if (!utf8) {
        *error = "The file is not valid euc-kr text";
        return false;
    }
    // The text is UTF-8 by now even where its declaration still says euc-kr, so the encoding is
    // given and not left to detection.
    const pugi::xml_parse_result parsed = m_doc->xml.load_buffer(utf8->data(), utf8->size(),
                                                                 pugi::parse_default | pugi::parse_declaration,
                                                                 pugi::encoding_utf8);
    if (!parsed) {
        m_doc = std::make_unique<Document>();
        *error = std::string("Not an XML file: ") + parsed.description();
        return false;
    }
    m_doc->device = m_doc->xml.child("Device");
    if (!m_doc->device) {
        m_doc = std::make_unique<Document>();
        *error = "Not a parameter file: no \"Device\" element";
        return false;
    }
    return true;
}

std::string ParameterFile::DeviceName() const { return m_doc->device.attribute("DeviceName").value(); }

std::vector<Parameter> ParameterFile::Parameters() const {
    std::vector<Parameter> parameters;
    for (pugi::xml_node node : m_doc->device.children("Parameter")) {
        Parameter p;
        p.name = node.attribute("Name").value();
        const std::string word = node.attribute("type").value();
        // An unknown word leaves the type empty, and the parameter still takes its place in the
        // list.
        for (int code = 0; code < int(std::size(kTypeWords)); ++code)
            if (word == kTypeWords[code]) p.type = ParamType(code);
        p.addr = Number(node.child_value("addr"));
        p.value = node.child_value("value");
        p.len = Number(node.child_value("len"));
        p.option = Number(node.child_value("option"));
        parameters.push_back(std::move(p));
    }
    return parameters;
}

}  // namespace ombrix::clviewer
