/*
 * Keeps a list of typed device parameters as an XML document and moves it to and from files.
 * AddParameter turns a binary value into text under a Device element, and GetParameterValue parses
 * that text back into the caller's buffer. In memory the document is UTF-8; SaveFile converts it
 * to code page 949, and LoadBytes converts back when the declaration names an encoding other than
 * UTF-8. The getters find attributes and fields by position, not by name, so the order in which
 * AddParameter writes them is part of the format. Methods return 1 on success and 0 on failure,
 * with the reason left in m_error.
 */
#include "viewer_panes/file_param.h"

#include <pugixml.hpp>

#include <iconv.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace ombrix::panes {
namespace {

// The index is the type code and has to agree with the PARAM_ constants. AddParameter writes the
// word and GetParameterType searches for it, so a changed word makes existing files unreadable.
constexpr const char* kTypeWords[] = {"INTEGER", "FLOAT", "STRING", "ARRAY", "BOOL", "COMMAND", "ENUM"};
// Device names are cut to 99 bytes, one less than this.
constexpr size_t kDeviceNameBytes = 100;
constexpr const char* kFileCodePage = "CP949";

// The whole input converted, or false on a sequence the target cannot hold.
bool Transcode(const char* from, const char* to, const std::string& input, std::string* output) {
    // iconv_open takes the target encoding first, hence the swapped arguments.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string out(input.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    size_t done = 0;
    bool ok = true;
    while (inLeft > 0) {
        // Worked out afresh on each pass, because the resize below can move the buffer. iconv
        // itself advances in and inLeft, so a pass resumes where the last one stopped.
        char* outPtr = out.data() + done;
        size_t outLeft = out.size() - done;
        const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        done = out.size() - outLeft;
        if (r != size_t(-1)) continue;
        // Only a full buffer is worth another try; the bytes converted so far stay in place. An
        // invalid or cut-off sequence fails the whole text.
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;
        break;
    }
    iconv_close(cd);
    if (!ok) return false;
    out.resize(done);
    *output = std::move(out);
    return true;
}

// A Parameter's field text: an element's text or a bare text node's value.
std::string NodeText(pugi::xml_node node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
    return node.child_value();
}

// Counts from 0 over child nodes of every kind, and gives a null node when there are too few.
pugi::xml_node ChildAt(pugi::xml_node node, int position) {
    pugi::xml_node child = node.first_child();
    for (int i = 0; child && i < position; ++i) child = child.next_sibling();
    return child;
}

// The whole text as a base-10 number in [low, high].
bool ParseDecimal(const std::string& text, int64_t low, int64_t high, int64_t* value) {
    // Nothing may follow the digits, so "12 " and "12.5" are refused. The errno test catches
    // numbers too large for 64 bits, which strtoll would otherwise return as its limit.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two digits per byte, high half first: the bytes 10 and 255 give "0x0AFF", and no bytes give
// "0x".
std::string ByteToHexText(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// True when the integer's text is held as a 64-bit number (len 8).
bool IsWideInteger(int len) { return len == 8; }

}  // namespace

const char* ParameterTypeWord(int type) {
    return type >= 0 && type < int(std::size(kTypeWords)) ? kTypeWords[type] : nullptr;
}

// The XML tree with a lazily built list of its Parameter elements, so that reading by index does
// not search the tree each time. The listed nodes are handles into xml, so code that resets the
// tree or adds a parameter must call Unlist, or the getters would use stale handles or miss the
// new element.
struct CFileParam::Document {
    pugi::xml_document xml;
    pugi::xml_node root;
    std::vector<pugi::xml_node> parameters;  // every "Parameter", in document order
    bool listed = false;

    void Reset(const std::string& deviceName) {
        xml.reset();
        pugi::xml_node declaration = xml.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        // Names the encoding SaveFile writes: code page 949 is a superset of EUC-KR. The tree
        // itself holds UTF-8.
        declaration.append_attribute("encoding") = "euc-kr";
        root = xml.append_child("Device");
        root.append_attribute("DeviceName") = deviceName.c_str();
        Unlist();
    }
    void Unlist() {
        parameters.clear();
        listed = false;
    }
    const std::vector<pugi::xml_node>& Parameters() {
        if (!listed) {
            // Finds the elements at any depth, not only directly under Device.
            for (const pugi::xpath_node& found : xml.select_nodes("//Parameter")) parameters.push_back(found.node());
            listed = true;
        }
        return parameters;
    }
};

CFileParam::CFileParam() : CFileParam(std::string()) {}

CFileParam::CFileParam(const std::string& deviceName)
    : m_doc(std::make_shared<Document>()), m_deviceName(deviceName.substr(0, kDeviceNameBytes - 1)) {
    m_doc->Reset(m_deviceName);
}

CFileParam::~CFileParam() = default;

// Records the reason and returns the failure code in one step. The methods here do not clear
// m_error on success, so it means something only right after a 0.
int CFileParam::Fail(std::string why) const {
    m_error = std::move(why);
    return 0;
}

// Appends one parameter. The checks all come before the first change to the tree, so a refused
// call leaves the document as it was.
int CFileParam::AddParameter(const std::string& name, int type, int addr, const void* value, int len, int option) {
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') return Fail("a name begins with a digit: " + name);
    pugi::xml_node device = m_doc->xml.child("Device");
    if (!device) return Fail("no Device element");
    const char* word = ParameterTypeWord(type);
    if (!word) return Fail("unknown type " + std::to_string(type));
    // Only an empty array may come without a value, as no byte of it is read.
    if (!value && !(type == PARAM_ARRAY && len == 0)) return Fail("no value");

    char number[64];
    std::string text;
    switch (type) {
    case PARAM_INTEGER:
        // An INTEGER with a nonzero addr carries its value as a null-terminated text; with addr 0
        // it is a binary number like the types below. GetParameterValue makes the same
        // distinction.
        if (addr != 0) {
            text = static_cast<const char*>(value);
            break;
        }
        [[fallthrough]];
    case PARAM_BOOL:
    case PARAM_COMMAND:
    case PARAM_ENUM:
        if (IsWideInteger(len)) {
            int64_t wide;
            std::memcpy(&wide, value, sizeof wide);
            std::snprintf(number, sizeof number, "%" PRId64, wide);
        } else {
            // For a len other than 8, four bytes are read whatever len says, so the caller's value
            // must have at least that many. The copy also spares it any alignment.
            int32_t narrow;
            std::memcpy(&narrow, value, sizeof narrow);
            std::snprintf(number, sizeof number, "%" PRId32, narrow);
        }
        text = number;
        break;
    case PARAM_FLOAT: {
        double real;
        // Reads eight bytes regardless of len, so the value must be a double. Six decimals are
        // kept: 0.1234567 is stored as 0.123457.
        std::memcpy(&real, value, sizeof real);
        std::snprintf(number, sizeof number, "%.6f", real);
        text = number;
        break;
    }
    case PARAM_STRING:
        text = static_cast<const char*>(value);
        break;
    case PARAM_ARRAY:
        text = ByteToHexText(static_cast<const uint8_t*>(value), size_t(len > 0 ? len : 0));
        break;
    }

    pugi::xml_node parameter = m_doc->root.append_child("Parameter");
    // Name has to come before type, because the getters take the first and second attribute.
    parameter.append_attribute("Name") = name.c_str();
    parameter.append_attribute("type") = word;
    // ReadField and GetParameterValue rely on this order: addr is child 0, value 1, len 2 and
    // option 3.
    const std::pair<const char*, std::string> fields[] = {
        {"addr", std::to_string(addr)}, {"value", text}, {"len", std::to_string(len)}, {"option", std::to_string(option)}};
    for (const auto& [field, fieldText] : fields)
        parameter.append_child(field).append_child(pugi::node_pcdata).set_value(fieldText.c_str());
    m_doc->Unlist();
    return 1;
}

std::string CFileParam::Text() const {
    std::ostringstream out;
    // The result is UTF-8 although a new document's declaration says euc-kr; the bytes match the
    // declaration only after SaveFile's conversion.
    m_doc->xml.save(out, "\t", pugi::format_indent | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
    return out.str();
}

int CFileParam::SaveFile(const std::string& path) {
    std::string bytes;
    // Converted before the file is opened, since opening truncates it: a text that cannot be
    // converted leaves an existing file intact.
    if (!Transcode("UTF-8", kFileCodePage, Text(), &bytes)) return Fail("a text has no form in code page 949");
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return Fail("cannot write " + path);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    // Buffered bytes may reach the disk only on close, so the stream is tested again after it.
    if (!file) return Fail("cannot write " + path);
    return 1;
}

// Reads the file in chunks and hands the bytes to LoadBytes. A file that cannot be opened or is
// too large leaves the object without a document, not with the earlier one.
int CFileParam::LoadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        m_doc->xml.reset();
        m_doc->root = {};
        m_doc->Unlist();
        return Fail("cannot read " + path);
    }
    std::string bytes;
    char chunk[65536];
    // The last, short read fails but still delivers bytes, which gcount reveals. A file of 70000
    // bytes arrives as 65536 and then 4464.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.append(chunk, size_t(file.gcount()));
        // Tested after each chunk, so an oversized file is given up at most one chunk past the
        // limit instead of being held whole.
        if (bytes.size() > kMaxParameterFileSize) {
            bytes = std::string();  // refused whole: parsed as an empty document
            m_doc->xml.reset();
            m_doc->root = {};
            m_doc->Unlist();
            return Fail(path + " is larger than " + std::to_string(kMaxParameterFileSize) + " bytes");
        }
    }
    return LoadBytes(bytes);
}

// Replaces the document with the one in bytes. The earlier content is dropped first, so it is gone
// even when this returns 0.
int CFileParam::LoadBytes(const std::string& bytes) {
    Document& doc = *m_doc;
    doc.xml.reset();
    doc.root = {};
    doc.Unlist();
    if (bytes.size() > kMaxParameterFileSize) return Fail("the file is too large");

    // The declaration names the file's encoding; a file without one is UTF-8.
    std::string utf8 = bytes;
    {
        pugi::xml_document prolog;
        const size_t end = bytes.find("?>");
        if (end != std::string::npos && bytes.compare(0, 5, "<?xml") == 0) {
            // Parses only the declaration, up to and including its "?>", because the encoding must
            // be known before the rest can be read.
            prolog.load_buffer(bytes.data(), end + 2, pugi::parse_declaration, pugi::encoding_utf8);
            std::string encoding = prolog.first_child().attribute("encoding").value();
            for (char& c : encoding) c = char(std::tolower(static_cast<unsigned char>(c)));
            // Every name other than these spellings of UTF-8 is decoded as code page 949, not just
            // euc-kr.
            if (encoding != "" && encoding != "utf-8" && encoding != "utf8" &&
                !Transcode(kFileCodePage, "UTF-8", bytes, &utf8))
                return Fail("the file is not valid " + encoding + " text");
        }
    }
    // The encoding is passed explicitly because the text is UTF-8 by now, whatever its declaration
    // still says.
    const pugi::xml_parse_result parsed =
        doc.xml.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
    if (!parsed) {
        doc.xml.reset();
        return Fail(std::string("the file does not parse: ") + parsed.description() + " at byte " +
                    std::to_string(parsed.offset));
    }
    doc.root = doc.xml.child("Device");
    if (!doc.root) return Fail("the file has no Device element");
    m_deviceName = std::string(doc.root.attribute("DeviceName").value()).substr(0, kDeviceNameBytes - 1);
    return 1;
}

// Reads the attribute from the tree, not m_deviceName, so a loaded name of 120 bytes comes back
// whole while the member holds 99.
int CFileParam::GetDeviceName(std::string* name) const {
    const pugi::xpath_node device = m_doc->xml.select_node("//Device");
    if (!device) return Fail("no Device element");
    *name = device.node().attribute("DeviceName").value();
    return 1;
}

int CFileParam::GetParameterCount(int* count) const {
    *count = int(m_doc->Parameters().size());
    return 1;
}

namespace {

// The parameter at `index` when it has its two attributes and four fields.
pugi::xml_node Readable(const std::vector<pugi::xml_node>& parameters, int index, std::string* why) {
    if (index < 0 || size_t(index) >= parameters.size()) {
        *why = "no parameter " + std::to_string(index);
        return {};
    }
    pugi::xml_node parameter = parameters[size_t(index)];
    if (!parameter.first_attribute() || !parameter.first_attribute().next_attribute()) {
        *why = "parameter " + std::to_string(index) + " lacks its Name or type";
        return {};
    }
    // A fourth child implies the three before it, so callers can use positions 0 to 3 without
    // further checks.
    if (!ChildAt(parameter, 3)) {
        *why = "parameter " + std::to_string(index) + " lacks addr, value, len or option";
        return {};
    }
    return parameter;
}

}  // namespace

int CFileParam::GetParameterName(int index, std::string* name) const {
    pugi::xml_node parameter = Readable(m_doc->Parameters(), index, &m_error);
    if (!parameter) return 0;
    *name = parameter.first_attribute().value();
    return 1;
}

// Turns the stored word back into its index in kTypeWords. The comparison is exact, so "integer"
// is unknown.
int CFileParam::GetParameterType(int index, int* type) const {
    pugi::xml_node parameter = Readable(m_doc->Parameters(), index, &m_error);
    if (!parameter) return 0;
    const std::string word = parameter.first_attribute().next_attribute().value();
    for (int code = 0; code < int(std::size(kTypeWords)); ++code)
        if (word == kTypeWords[code]) {
            *type = code;
            return 1;
        }
    return Fail("unknown type \"" + word + "\"");
}

namespace {
// Shared by the three getters for numeric fields; out is written only on success.
int ReadField(const std::vector<pugi::xml_node>& parameters, int index, int position, int* out, std::string* why) {
    pugi::xml_node parameter = Readable(parameters, index, why);
    if (!parameter) return 0;
    int64_t value = 0;
    const std::string text = NodeText(ChildAt(parameter, position));
    if (!ParseDecimal(text, INT32_MIN, INT32_MAX, &value)) {
        *why = "parameter " + std::to_string(index) + " has the field \"" + text + "\", no 32-bit number";
        return 0;
    }
    *out = int(value);
    return 1;
}
}  // namespace

int CFileParam::GetParameterAddress(int index, int* addr) const {
    return ReadField(m_doc->Parameters(), index, 0, addr, &m_error);
}

int CFileParam::GetParameterLength(int index, int* len) const {
    return ReadField(m_doc->Parameters(), index, 2, len, &m_error);
}

int CFileParam::GetParameterOption(int index, int* option) const {
    return ReadField(m_doc->Parameters(), index, 3, option, &m_error);
}

// Reads the value back in the form AddParameter took it. The len stored in the document decides
// how much is written, so it is first checked against size, the real room at destination.
int CFileParam::GetParameterValue(int index, void* destination, size_t size) const {
    int len = 0, type = 0, addr = 0;
    if (!GetParameterLength(index, &len) || !GetParameterType(index, &type) || !GetParameterAddress(index, &addr))
        return 0;
    if (len < 0 || size_t(len) > size) return Fail("the value's length " + std::to_string(len) + " exceeds its room");
    const std::string text = NodeText(ChildAt(m_doc->Parameters()[size_t(index)], 1));
    const auto unreadable = [&] { return Fail("the value \"" + text.substr(0, 64) + "\" does not read as " + kTypeWords[type]); };

    const bool asText = type == PARAM_STRING || (type == PARAM_INTEGER && addr != 0);
    if (asText) {
        // Leaves room for the terminating zero: "abc" needs a len of at least 4. A text saved with
        // a len that does not count the terminator is therefore refused here.
        if (text.size() >= size_t(len)) return unreadable();
        std::memset(destination, 0, size_t(len));
        std::memcpy(destination, text.data(), text.size());
        return 1;
    }
    switch (type) {
    case PARAM_FLOAT: {
        // Eight bytes are written even when the stored len is 4, so the room itself is tested as
        // well.
        if (size_t(len) < 4 || size < sizeof(double)) return Fail("no room for a double");
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || errno == ERANGE || *end != '\0') return unreadable();
        std::memcpy(destination, &value, sizeof value);
        return 1;
    }
    case PARAM_ARRAY: {
        // The text must match len exactly: a len of 2 calls for six characters, such as "0x0AFF".
        if (text.size() != 2 + 2 * size_t(len) || text.compare(0, 2, "0x") != 0) return unreadable();
        // Decoded into a buffer of its own, so a bad digit halfway through leaves destination
        // untouched.
        std::vector<uint8_t> bytes(static_cast<size_t>(len), 0);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int high = HexDigit(text[2 + 2 * i]), low = HexDigit(text[3 + 2 * i]);
            if (high < 0 || low < 0) return unreadable();
            bytes[i] = uint8_t(high << 4 | low);
        }
        // An empty array ("0x", len 0) writes nothing; its vector holds no storage to copy from.
        if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
        return 1;
    }
    default: {  // INTEGER with addr 0, BOOL, COMMAND, ENUM
        int64_t value = 0;
        if (IsWideInteger(len)) {
            if (!ParseDecimal(text, INT64_MIN, INT64_MAX, &value)) return unreadable();
            std::memcpy(destination, &value, sizeof value);
            return 1;
        }
        // At least 4, because four bytes are written below; a len of 5 to 7 passes and still gets
        // only those four.
        if (len < 4 || !ParseDecimal(text, INT32_MIN, INT32_MAX, &value)) return unreadable();
        const int32_t narrow = int32_t(value);
        std::memcpy(destination, &narrow, sizeof narrow);
        return 1;
    }
    }
}

}  // namespace ombrix::panes
