// The export frame, the last error, the library information and the system
// module with its register map and embedded description.
#include "producer_fixture.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <set>

using namespace producer_test;

namespace {

// The empty subclass gives these tests their own suite name while the fixture supplies the shared
// state: OpenTL fills `tl`, and TearDown closes it, so the tests here open the system module
// without closing it.
class LibraryFrame : public ProducerTest {};

// Opening and closing the library are both repeatable, and they are not counted: after two
// successful GCInitLib calls a single GCCloseLib is enough to make module calls fail.
TEST_F(LibraryFrame, InitialisationGatesEveryModuleCall) {
    OpenTL();
    uint32_t count = 0;
    EXPECT_EQ(GCInitLib(), GC_ERR_SUCCESS);  // a second time
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);  // also when not initialised
    // The handle itself is still good here. The refusal comes from the library state, which has to
    // be reported ahead of anything about the handle.
    EXPECT_GENTL_ERROR(TLGetNumInterfaces(tl, &count), GC_ERR_NOT_INITIALIZED, "GCInitLib was not called.");
    EXPECT_EQ(LastError().first, GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // The `tl` opened before the close works again after the new GCInitLib, so closing the library
    // must not destroy the open system module.
    EXPECT_EQ(TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
}

// The copy rules are checked on a known text of 30 characters, so the full size with its
// terminator is 31. Each call sets `size` anew because it is both input and output.
TEST_F(LibraryFrame, LastErrorCopyRules) {
    OpenTL();
    IF_HANDLE iface = nullptr;
    EXPECT_EQ(TLOpenInterface(tl, "Nowhere", &iface), GC_ERR_ERROR);
    const std::string text = "Invalid interface name Nowhere";
    // A size of 0 with a real buffer counts as a size query, just like a null buffer: the call
    // succeeds and returns 31.
    size_t size = 0;
    char buffer[64];
    GC_ERROR code = 0;
    EXPECT_EQ(GCGetLastError(&code, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, text.size() + 1);
    size = 100;
    EXPECT_EQ(GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, text.size() + 1);
    // 30 bytes hold the text but not its terminator. Unlike GCGetInfo, this call leaves the size
    // at 30 instead of returning the 31 needed.
    size = text.size();
    EXPECT_EQ(GCGetLastError(&code, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(GCGetLastError(&code, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    // The two failed queries above must not have replaced the recorded error, or this read would
    // return their code and text instead of those of TLOpenInterface.
    size = sizeof buffer;
    EXPECT_EQ(GCGetLastError(&code, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_ERROR);
    EXPECT_EQ(std::string(buffer), text);
}

TEST_F(LibraryFrame, NullStaleAndForeignHandlesAreRefusedBeforeAnyCast) {
    uint32_t word = 0;
    size_t size = 4;
    // The return value and the recorded code differ on purpose of this check: the caller gets
    // GC_ERR_INVALID_HANDLE, while the last error holds GC_ERR_INVALID_PARAMETER.
    EXPECT_EQ(GCReadPort(nullptr, 0x4, &word, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastError(), std::make_pair(GC_ERROR{GC_ERR_INVALID_PARAMETER},
                                          std::string("Function call on wrong handle or NULL pointer.")));
    // Readable, zeroed memory that the library never handed out. A null check lets it through, so
    // the refusal has to come from knowing which handles are open.
    uint64_t foreign[8] = {};
    EXPECT_EQ(GCReadPort(foreign, 0x4, &word, &size), GC_ERR_INVALID_HANDLE);
    EVENT_HANDLE event = nullptr;
    EXPECT_EQ(GCRegisterEvent(foreign, EVENT_NEW_BUFFER, &event), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(EventGetData(foreign, foreign, &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(EventKill(nullptr), GC_ERR_INVALID_HANDLE);

    // A handle that was valid once must be refused after its close as well. The address may no
    // longer belong to a live object, so the check cannot look inside it.
    TL_HANDLE stale = nullptr;
    ASSERT_EQ(TLOpen(&stale), GC_ERR_SUCCESS);
    ASSERT_EQ(TLClose(stale), GC_ERR_SUCCESS);
    uint32_t count = 0;
    // The leading space belongs to the expected message, here and in the other checks for this
    // text.
    EXPECT_GENTL_ERROR(TLGetNumInterfaces(stale, &count), GC_ERR_INVALID_HANDLE, " Invalid TL handle");
    EXPECT_EQ(GCReadPort(stale, 0x4, &word, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_GENTL_ERROR(TLClose(foreign), GC_ERR_INVALID_HANDLE, " Invalid TL handle");
}

// All handles here are open but of the wrong kind, so it takes a check of the module type to
// refuse them. Only TLClose answers with GC_ERR_INVALID_HANDLE; the interface, device and stream
// calls answer with GC_ERR_ERROR and their own texts.
TEST_F(LibraryFrame, EachModuleCheckReportsItsOwnError) {
    IF_HANDLE iface = OpenInterface();
    DEV_HANDLE device = OpenDevice(iface);
    EXPECT_GENTL_ERROR(TLClose(iface), GC_ERR_INVALID_HANDLE, " Invalid TL handle");
    EXPECT_GENTL_ERROR(IFClose(tl), GC_ERR_ERROR, "Unspecified runtime error.");
    EXPECT_GENTL_ERROR(IFOpenDevice(tl, "A1", 0, &device), GC_ERR_ERROR, "Invalid Device Handle");
    EXPECT_GENTL_ERROR(DSClose(device), GC_ERR_ERROR, "Invalid Device Handle");
    EXPECT_GENTL_ERROR(DevClose(iface), GC_ERR_ERROR, "Invalid Device Handle");
    uint32_t count = 0;
    // With a good handle, a null output pointer is a parameter error. The call after it shows that
    // a recorded error does not block later calls.
    EXPECT_GENTL_ERROR(TLGetNumInterfaces(tl, nullptr), GC_ERR_INVALID_PARAMETER, "Invalid NULL pointer");
    EXPECT_EQ(TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
}

TEST_F(LibraryFrame, LibraryInformation) {
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, nullptr, &size), GC_ERR_SUCCESS);
    // Six characters of "OMBRIX" and the terminator. A null buffer asks for the size and still
    // delivers the type.
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);

    char text[2048];
    size = 27;  // one short: the size needed comes back
    EXPECT_GENTL_ERROR(GCGetInfo(TL_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_BUFFER_TOO_SMALL, "Invalid Buffer Size");
    EXPECT_EQ(size, 28u);
    // `size` is still the 28 returned by the refused call, which is exactly enough: 27 characters
    // and the terminator. This is the usual query and retry sequence.
    EXPECT_EQ(GCGetInfo(TL_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "OmbroxTL for Ombrix cameras");
    EXPECT_GENTL_ERROR(GCGetInfo(8, &type, text, &size), GC_ERR_NOT_IMPLEMENTED, "Unsupported GCInfo parameter");

    size = sizeof text;
    ASSERT_EQ(GCGetInfo(TL_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    // The name is kept for two later comparisons: with the last part of the path, and with
    // TL_INFO_NAME asked through the system handle.
    const std::string name = text;
    size = sizeof text;
    ASSERT_EQ(GCGetInfo(TL_INFO_PATHNAME, &type, text, &size), GC_ERR_SUCCESS);
    const std::string path = text;
    // The ID is the bare file name of the library. If the path had no slash, rfind would give
    // npos, npos + 1 wraps to 0 and the whole path would be compared; the next check requires an
    // absolute path.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), name);
    EXPECT_EQ(path.front(), '/');
    size = sizeof text;
    ASSERT_EQ(GCGetInfo(TL_INFO_VERSION, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "4.0.0.0");

    // TLGetInfo answers the library commands without a handle, the others through it.
    size = sizeof text;
    EXPECT_EQ(TLGetInfo(nullptr, TL_INFO_VENDOR, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "OMBRIX");
    EXPECT_GENTL_ERROR(TLGetInfo(nullptr, TL_INFO_TLTYPE, &type, text, &size), GC_ERR_INVALID_HANDLE,
                       " Invalid TL handle");
    OpenTL();
    // TL_INFO_DISPLAYNAME has two answers: through an open handle it names the system module,
    // while GCGetInfo above gives the display name of the library.
    const std::pair<TL_INFO_CMD, const char*> module[] = {
        {TL_INFO_TLTYPE, "Mixed"}, {TL_INFO_DISPLAYNAME, "Ombrix GenTL"}, {TL_INFO_NAME, name.c_str()}};
    for (auto [command, expected] : module) {
        size = sizeof text;
        EXPECT_EQ(TLGetInfo(tl, command, &type, text, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(text, expected);
    }
    EXPECT_GENTL_ERROR(TLGetInfo(tl, 99, &type, text, &size), GC_ERR_NOT_IMPLEMENTED, "Invalid TL info command 99");
}

TEST_F(LibraryFrame, StackedAccessStopsAtTheFirstFailure) {
    OpenTL();
    uint32_t words[3] = {0, 0, 0};
    // The middle entry, 0xC, cannot be read, so the list has one good entry before the failure and
    // one after it.
    PORT_REGISTER_STACK_ENTRY entries[3] = {{0xD8, &words[0], 4}, {0xC, &words[1], 4}, {0xDC, &words[2], 4}};
    size_t count = 3;
    EXPECT_GENTL_ERROR(GCReadPortStacked(tl, entries, &count), GC_ERR_ERROR, "Unspecified runtime error.");
    // On failure the count becomes the number of entries completed before the bad one, here 1 of
    // 3, which tells the caller where the list stopped.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(words[0], 3u);

    // An empty list is refused without a last error.
    count = 0;
    EXPECT_EQ(GCReadPortStacked(tl, entries, &count), GC_ERR_INVALID_PARAMETER);
    // This is still the text left by the failed stacked read above; the refusal of the empty list
    // did not touch it.
    EXPECT_EQ(LastError().second, "Unspecified runtime error.");

    count = 2;
    PORT_REGISTER_STACK_ENTRY writes[2] = {{0x8, &words[0], 4}, {0x44, &words[0], 4}};
    // The entries hold the address of words[0], not its value, so setting it after the array is
    // built still makes 1 the value written. The write to 0x8 succeeds, 0x44 is read-only, and the
    // count ends at 1.
    words[0] = 1;
    EXPECT_EQ(GCWritePortStacked(tl, writes, &count), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(count, 1u);
}

class SystemModule : public ProducerTest {};

TEST_F(SystemModule, TransportLayerRegisters) {
    OpenTL();
    // Opening the system module does not scan. The interface count register stays 0 until a call
    // such as TLGetNumInterfaces fills the list.
    EXPECT_EQ(ReadU32(tl, 0x4), 0u);
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    // Asking for the count on an empty list triggers the scan itself, with 200 as its timeout
    // argument. The index pins its place as the second recorded call, so another call made earlier
    // breaks this check.
    EXPECT_EQ(td::Calls()[1], "ScanInterfaces(200)");
    EXPECT_EQ(ReadU32(tl, 0x4), 3u);
    EXPECT_EQ(ReadText(tl, 0x48, 64), "OMBRIX");
    EXPECT_EQ(ReadText(tl, 0x88, 64), "OmbrixTL");
    EXPECT_EQ(ReadText(tl, 0xC8, 16), "4.0.0.0");
    EXPECT_EQ(ReadU32(tl, 0xD8), 3u);
    EXPECT_EQ(ReadU32(tl, 0xDC), 0u);
    EXPECT_EQ(ReadText(tl, 0x600, 256).size(), 16u);
    EXPECT_EQ(ReadText(tl, 0x700, 64), "Mixed");
    char name[64];
    size_t size = sizeof name;
    GCGetInfo(TL_INFO_ID, nullptr, name, &size);
    EXPECT_EQ(ReadText(tl, 0x100, 256), name);

    uint32_t one = 1;
    size = 4;
    // The message gives the address in hexadecimal without a prefix, so 44 stands for 0x44.
    EXPECT_GENTL_ERROR(GCWritePort(tl, 0x44, &one, &size), GC_ERR_ACCESS_DENIED, "Register 44 is not writable.");
    EXPECT_GENTL_ERROR(GCReadPort(tl, 0xC, &one, &size), GC_ERR_ERROR, "Unspecified runtime error.");

    // A consumer's buffer may start at any byte.
    alignas(4) char unaligned[9] = {};
    size = 4;
    // Offset 1 in a 4-byte aligned array is certain to be misaligned for a uint32_t. The port
    // therefore has to copy bytes, and the test itself uses memcpy for the same reason. Nine bytes
    // leave room for the offset and the value.
    ASSERT_EQ(GCReadPort(tl, 0xD8, unaligned + 1, &size), GC_ERR_SUCCESS);
    uint32_t minor = 0;
    std::memcpy(&minor, unaligned + 1, 4);
    EXPECT_EQ(minor, 3u);
    const uint32_t second = 1;
    std::memcpy(unaligned + 1, &second, 4);
    ASSERT_EQ(GCWritePort(tl, 0x8, unaligned + 1, &size), GC_ERR_SUCCESS);
    // The selector written from the unaligned buffer was 1, so register 0x740 now shows the second
    // interface. This proves that the right bytes arrived.
    EXPECT_EQ(ReadText(tl, 0x740, 256), "Interface_U3Vision");
}

TEST_F(SystemModule, InterfaceIdsAndSelector) {
    OpenTL();
    char id[256];
    size_t size = sizeof id;
    // No update call is needed first: the list is filled on demand. An ID is the interface type,
    // "::" and the name, while register 0x740 shows the name alone.
    ASSERT_EQ(TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "GIGE::Interface_GigEVision");
    EXPECT_EQ(size, strlen(id) + 1);
    EXPECT_EQ(ReadText(tl, 0x740, 256), "Interface_GigEVision");
    size = sizeof id;
    EXPECT_EQ(TLGetInterfaceID(tl, 1, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "U3V::Interface_U3Vision");
    size = sizeof id;
    // With three interfaces the valid indices are 0 to 2, so 3 is the first one past the end.
    EXPECT_GENTL_ERROR(TLGetInterfaceID(tl, 3, id, &size), GC_ERR_ERROR, "Unspecified runtime error.");

    uint32_t selector = 2;
    size = 4;
    ASSERT_EQ(GCWritePort(tl, 0x8, &selector, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(tl, 0x740, 256), "Interface_USB");
    // A selector beyond the list selects nothing instead of reading past it.
    for (uint32_t beyond : {3u, 0xFFFFFFFFu}) {
        // The write is accepted for both values and only the name becomes empty. 3 is the first
        // index past the end; 0xFFFFFFFF would turn into -1 in a signed comparison and wrap to 0
        // if 1 were added.
        ASSERT_EQ(GCWritePort(tl, 0x8, &beyond, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(ReadText(tl, 0x740, 256), "");
    }
}

TEST_F(SystemModule, DescriptionIsServedAtItsUrlAndEveryReferenceResolves) {
    OpenTL();
    size_t size = 0;
    ASSERT_EQ(GCGetPortURL(tl, nullptr, &size), GC_ERR_SUCCESS);
    std::vector<char> url(size);
    size_t tooSmall = size - 1;
    // A short buffer gives GC_ERR_ERROR here rather than GC_ERR_BUFFER_TOO_SMALL, but the needed
    // size still comes back.
    EXPECT_EQ(GCGetPortURL(tl, url.data(), &tooSmall), GC_ERR_ERROR);
    EXPECT_EQ(tooSmall, size);
    ASSERT_EQ(GCGetPortURL(tl, url.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(url[size - 1], 0);
    // The URL ends in two zero bytes and the reported size counts both, so it is one more than
    // strlen plus 1.
    EXPECT_EQ(url[size - 2], 0);
    unsigned address = 0, length = 0;
    ASSERT_EQ(std::sscanf(url.data(), "Local:TLRegs.xml;%x;%x", &address, &length), 2) << url.data();
    EXPECT_EQ(address, 0x940u);
    // sscanf also accepts upper case, a 0x prefix or leading zeros. Rebuilding the whole string
    // from the parsed length pins the exact form: lower-case hexadecimal without prefix or
    // padding.
    EXPECT_EQ(std::string(url.data()), "Local:TLRegs.xml;940;" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", length);
        return std::string(hex);
    }());

    std::vector<char> description(length);
    size_t readSize = length;
    ASSERT_EQ(GCReadPort(tl, address, description.data(), &readSize), GC_ERR_SUCCESS);
    const size_t textLength = strnlen(description.data(), length);
    ASSERT_LT(textLength, length) << "the description is followed by a zero byte";
    // The length may exceed the text by 1 to 4 zero bytes. For a text of 997 bytes, lengths from
    // 998 to 1001 pass.
    EXPECT_GE(textLength + 4, length);

    pugi::xml_document document;
    // Only the text is parsed, without the zero bytes that follow it.
    ASSERT_TRUE(document.load_buffer(description.data(), textLength)) << "not well-formed XML";
    const pugi::xml_node root = document.child("RegisterDescription");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.genicam.org/GenApi/Version_1_0");
    EXPECT_STREQ(root.attribute("VendorName").value(), "RADODAZIRIDAZE");
    std::set<std::string> names;
    for (pugi::xml_node node : root.children()) names.insert(node.attribute("Name").value());
    const std::set<std::string> expected = {
        "Root", "TLInfo", "InterfaceEnum", "InterfaceSelector", "MaxTLIndex", "TLIndexAvailable", "InterfaceCount",
        "r_InterfaceSelector", "GenTLVersionMajor", "GenTLVersionMinor", "r_InterfaceUpdateList", "TLVendorName",
        "TLModelName", "TLVersion", "TLID", "TLPath", "TLType", "InterfaceID", "TLPort", "InterfaceUpdateList"};
    // Comparing the complete set catches a missing node as well as an added one, so a new node in
    // the description has to be listed here too. A set hides duplicate names.
    EXPECT_EQ(names, expected);
    int references = 0;
    for (pugi::xpath_node found : root.select_nodes("//*")) {
        const pugi::xml_node element = found.node();
        const std::string tag = element.name();
        // Elements that refer to another node are recognised by a lower-case p followed by a
        // capital, as in pValue. The size is tested before tag[1] is used, and the cast is needed
        // because isupper is undefined for negative char values.
        if (tag.size() > 1 && tag[0] == 'p' && std::isupper(static_cast<unsigned char>(tag[1]))) {
            ++references;
            EXPECT_TRUE(names.count(element.text().get())) << tag << " -> " << element.text().get();
        }
    }
    // Without a lower bound the loop would also pass if it recognised no references at all.
    EXPECT_GT(references, 20);

    // Every register of the description is where it says, with its access.
    for (pugi::xpath_node found : root.select_nodes("IntReg|StringReg")) {
        const pugi::xml_node reg = found.node();
        // Base 0 lets the address carry a 0x prefix, whereas the length below is read as decimal.
        // Each register is then read in one piece at its full declared length.
        const uint64_t at = std::stoull(reg.child_value("Address"), nullptr, 0);
        std::vector<char> bytes(std::stoul(reg.child_value("Length")));
        size_t n = bytes.size();
        EXPECT_EQ(GCReadPort(tl, at, bytes.data(), &n), GC_ERR_SUCCESS) << reg.attribute("Name").value();
    }

    INFO_DATATYPE type = 0;
    int32_t version = 0;
    size = 4;
    EXPECT_EQ(GCGetPortURLInfo(tl, 0, URL_INFO_FILE_VER_SUBMINOR, &type, &version, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    // The value 77 is a marker: a query that is not available must leave the caller's value buffer
    // as it was.
    type = 77;
    version = 77;
    EXPECT_EQ(GCGetPortURLInfo(tl, 0, URL_INFO_FILE_SHA1_HASH, &type, &version, &size), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(version, 77);
    // There is a single URL, at index 0, so index 1 is already out of range.
    EXPECT_EQ(GCGetPortURLInfo(tl, 1, URL_INFO_URL, &type, &version, &size), GC_ERR_ERROR);
}

TEST_F(SystemModule, PortInformation) {
    OpenTL();
    char text[64];
    INFO_DATATYPE type = 0;
    const std::pair<PORT_INFO_CMD, const char*> texts[] = {
        {PORT_INFO_ID, "TL0"}, {PORT_INFO_VENDOR, "OMBRIX"}, {PORT_INFO_MODULE, "TLSystem"},
        {PORT_INFO_VERSION, "4.0.0.0"}, {PORT_INFO_PORTNAME, "TLPort"}};
    for (auto [command, expected] : texts) {
        size_t size = sizeof text;
        EXPECT_EQ(GCGetPortInfo(tl, command, &type, text, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(text, expected);
    }
    // Starting from 9 shows that the 0 checked below was really written by the call.
    uint8_t flag = 9;
    size_t size = 1;
    EXPECT_EQ(GCGetPortInfo(tl, PORT_INFO_BIG_ENDIAN, &type, &flag, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    EXPECT_EQ(GCGetPortInfo(tl, 13, &type, &flag, &size), GC_ERR_NOT_IMPLEMENTED);
    uint32_t urls = 0;
    EXPECT_EQ(GCGetNumPortURLs(tl, &urls), GC_ERR_SUCCESS);
    EXPECT_EQ(urls, 1u);
}

TEST_F(SystemModule, UpdateKeepsRecordsAndReportsChanges) {
    OpenTL();
    bool8_t changed = 0;
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 500), GC_ERR_SUCCESS);
    // The first update goes from an empty list to three interfaces and so counts as a change. The
    // same scan repeated does not.
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(td::WasCalled("ScanInterfaces(500)"));
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 500), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);

    td::Edit([](td::Scenario& s) {
        // After the swap and the addition the scan order is USB, U3V, GIGE, CXP. The new interface
        // is therefore at index 3 and the former last one at index 0.
        std::swap(s.interfaces[0], s.interfaces[2]);
        s.interfaces.push_back(Iface("Interface_New", "Cxp", "CXP"));
    });
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 500), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    char id[256];
    size_t size = sizeof id;
    EXPECT_EQ(TLGetInterfaceID(tl, 3, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "CXP::Interface_New");
    size = sizeof id;
    EXPECT_EQ(TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "USB::Interface_USB");  // kept records follow the scan order

    td::Edit([](td::Scenario& s) { s.interfaces.pop_back(); });
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 500), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    // The count register follows the list down again from 4 to 3 after the removal.
    EXPECT_EQ(ReadU32(tl, 0x4), 3u);
}

TEST_F(SystemModule, OpeningInterfaces) {
    OpenTL();
    char text[64];
    size_t size = sizeof text;
    // Nothing has filled the list yet, and this call does not make up for it: even a correct ID is
    // refused. The opens below work without an explicit update.
    EXPECT_GENTL_ERROR(TLGetInterfaceInfo(tl, "GIGE::Interface_GigEVision", INTERFACE_INFO_ID, nullptr, text, &size),
                       GC_ERR_ERROR, "Unspecified runtime error.");
    IF_HANDLE first = nullptr, second = nullptr, byName = nullptr, mixedCase = nullptr;
    ASSERT_EQ(TLOpenInterface(tl, "GIGE::Interface_GigEVision", &first), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpenInterface(tl, "GIGE::Interface_GigEVision", &second), GC_ERR_SUCCESS);
    EXPECT_NE(first, second);
    ASSERT_EQ(TLOpenInterface(tl, "Interface_GigEVision", &byName), GC_ERR_SUCCESS);
    // Opening by full ID twice gives two separate handles, but opening by the bare name gives back
    // the first one. `byName` is thus no third handle and must not be closed in addition to
    // `first`.
    EXPECT_EQ(byName, first);
    // The lookup ignores case and whatever follows a second "::". The interface still reports its
    // ID in the original spelling.
    ASSERT_EQ(TLOpenInterface(tl, "u3v::interface_u3vision::ignored", &mixedCase), GC_ERR_SUCCESS);
    size = sizeof text;
    EXPECT_EQ(IFGetInfo(mixedCase, INTERFACE_INFO_ID, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "U3V::Interface_U3Vision");
    size = sizeof text;
    // This interface was never opened; being in the list is enough to ask for its information.
    EXPECT_EQ(TLGetInterfaceInfo(tl, "USB::Interface_USB", INTERFACE_INFO_TLTYPE, nullptr, text, &size),
              GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "USB");
    IF_HANDLE none = nullptr;
    // The name exists, but under GIGE. A type prefix, once given, has to match too.
    EXPECT_GENTL_ERROR(TLOpenInterface(tl, "GEV::Interface_GigEVision", &none), GC_ERR_ERROR,
                       "Invalid interface name GEV::Interface_GigEVision");
    EXPECT_EQ(IFClose(second), GC_ERR_SUCCESS);
    EXPECT_EQ(IFClose(second), GC_ERR_ERROR);  // closed: no longer an interface
    // first and mixedCase are closed with the system module.
}

TEST_F(SystemModule, MissingSystemLibraryObjectsAreNeverUsed) {
    td::Edit([](td::Scenario& s) {
        // The two switches hit different steps: the first interface gives no object when looked
        // up, the second none when connected.
        s.interfaces[0].lookupGivesObject = false;
        s.interfaces[1].connectGivesObject = false;
    });
    OpenTL();
    char text[64];
    size_t size = sizeof text;
    ASSERT_EQ(TLGetInterfaceID(tl, 0, text, &size), GC_ERR_SUCCESS);
    // The type part of the ID comes out empty when the lookup gives no object, yet the interface
    // stays in the list under its name.
    EXPECT_STREQ(text, "::Interface_GigEVision");
    IF_HANDLE iface = nullptr;
    EXPECT_GENTL_ERROR(TLOpenInterface(tl, "U3V::Interface_U3Vision", &iface), GC_ERR_ERROR,
                       "Unable to open interface U3V::Interface_U3Vision");
}

TEST_F(SystemModule, CloseReleasesEverythingBelow) {
    IF_HANDLE iface = OpenInterface();
    // The device handles are dropped on purpose of the test: two devices under one interface are
    // left for the close of the system module to release.
    OpenDevice(iface, "A1");
    OpenDevice(iface, "B1");
    EXPECT_GT(td::LiveObjects(), 0);
    // TearDown closes the system module and checks that nothing is left open.
}

}  // namespace
