// The system module's own description, loaded through the suite's GenApi
// engine over the system handle's port, as a GenTL consumer would.
#include "GenApi/GenApi.h"
#include "producer_fixture.h"
#include "gentl/genapi_port.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace producer_test;

namespace {

class TLDescription : public ProducerTest {
protected:
    // Opens the system module, lists its interfaces, and loads its
    // description, fetched by its URL, over the port of the system handle.
    void LoadDescription() {
        OpenTL();
        ASSERT_EQ(TLGetNumInterfaces(tl, &interfaces), GC_ERR_SUCCESS);
        char url[128];
        size_t size = sizeof url;
        ASSERT_EQ(GCGetPortURL(tl, url, &size), GC_ERR_SUCCESS);
        unsigned address = 0, length = 0;
        ASSERT_EQ(std::sscanf(url, "Local:TLRegs.xml;%x;%x", &address, &length), 2);
        std::string xml(length, '\0');
        size = length;
        ASSERT_EQ(GCReadPort(tl, address, xml.data(), &size), GC_ERR_SUCCESS);
        xml.resize(xml.find('\0'));
        ASSERT_NO_THROW(map._LoadXMLFromString(xml));
        port = std::make_unique<gentl::GenApiPort>(tl);
        ASSERT_TRUE(map._Connect(port.get(), "TLPort"));
    }

    GenApi::CNodeMapRef map{"TLDevice"};
    std::unique_ptr<gentl::GenApiPort> port;
    uint32_t interfaces = 0;
};

TEST_F(TLDescription, LoadsThroughTheGenApiEngineAndReadsTheRegisters) {
    ASSERT_NO_FATAL_FAILURE(LoadDescription());

    GenApi::CIntegerPtr interfaceCount = map._GetNode("InterfaceCount");
    ASSERT_TRUE(interfaceCount.IsValid());
    EXPECT_EQ(interfaceCount->GetValue(), 3);
    GenApi::CStringPtr vendor = map._GetNode("TLVendorName");
    EXPECT_EQ(vendor->GetValue(), "OMBRIX");
    GenApi::CStringPtr model = map._GetNode("TLModelName");
    EXPECT_EQ(model->GetValue(), "OmbrixTL");
    GenApi::CIntegerPtr minor = map._GetNode("GenTLVersionMinor");
    EXPECT_EQ(minor->GetValue(), 3);
    GenApi::CEnumerationPtr type = map._GetNode("TLType");
    EXPECT_EQ(type->ToString(), "Custom");

    GenApi::CIntegerPtr selector = map._GetNode("InterfaceSelector");
    EXPECT_EQ(selector->GetMax(), 2);
    selector->SetValue(2);
    GenApi::CStringPtr id = map._GetNode("InterfaceID");
    EXPECT_EQ(id->GetValue(), "Interface_USB");
    // The update command writes a read-only register: the port's status comes back.
    GenApi::CCommandPtr update = map._GetNode("InterfaceUpdateList");
    try {
        update->Execute();
        ADD_FAILURE() << "InterfaceUpdateList executed";
    } catch (GC_ERROR status) {
        EXPECT_EQ(status, GC_ERR_ACCESS_DENIED);
    } catch (const GenICam::GenericException& e) {
        SUCCEED() << e.GetDescription();
    }

    // Every feature node resolves and reads without an error.
    GenApi::NodeList_t nodes;
    map._GetNodes(nodes);
    EXPECT_GE(nodes.size(), 20u);  // and the enumeration entry
    for (GenApi::INode* node : nodes) {
        GenApi::CValuePtr value = node;
        if (!value.IsValid() || node->GetAccessMode() == GenApi::WO) continue;
        EXPECT_NO_THROW(value->ToString()) << node->GetName();
    }
}

// A consumer walking the interfaces through the node map reads each one's ID
// in turn, the selection written through InterfaceSelector or straight to
// its register, forward and back.
TEST_F(TLDescription, WalkingTheInterfaceSelectorReadsEveryInterfacesID) {
    ASSERT_NO_FATAL_FAILURE(LoadDescription());
    ASSERT_GE(interfaces, 2u);
    std::vector<std::string> names;  // the IDs without their transport prefix, as the register holds them
    for (uint32_t i = 0; i < interfaces; ++i) {
        char id[256];
        size_t size = sizeof id;
        ASSERT_EQ(TLGetInterfaceID(tl, i, id, &size), GC_ERR_SUCCESS);
        std::string text = id;
        names.push_back(text.substr(text.find("::") + 2));
    }
    GenApi::CStringPtr interfaceID = map._GetNode("InterfaceID");
    for (const char* selector : {"InterfaceSelector", "r_InterfaceSelector"}) {
        SCOPED_TRACE(selector);
        GenApi::CIntegerPtr select = map._GetNode(selector);
        std::vector<int64_t> walk;
        for (uint32_t i = 0; i < interfaces; ++i) walk.push_back(i);
        for (uint32_t i = interfaces - 1; i-- > 0;) walk.push_back(i);
        for (int64_t i : walk) {
            select->SetValue(i);
            EXPECT_EQ(interfaceID->GetValue(), names[static_cast<size_t>(i)]) << "interface " << i;
        }
    }
}

// Every module port's URL names a description that GCReadPort fetches whole
// and the GenApi engine loads.
TEST_F(TLDescription, EveryModulePortServesTheDescriptionItsUrlNames) {
    OpenTL();
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(tl, "GIGE::Interface_GigEVision", &iface), GC_ERR_SUCCESS);
    ASSERT_EQ(IFUpdateDeviceList(iface, nullptr, 100), GC_ERR_SUCCESS);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(IFOpenDevice(iface, "A1", DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 64, nullptr, &buffer), GC_ERR_SUCCESS);

    const std::pair<const char*, void*> ports[] = {{"system", tl}, {"device", device}, {"stream", stream}, {"buffer", buffer}};
    for (auto [name, handle] : ports) {
        SCOPED_TRACE(name);
        char url[256] = {};
        size_t size = sizeof url;
        ASSERT_EQ(GCGetPortURLInfo(handle, 0, URL_INFO_URL, nullptr, url, &size), GC_ERR_SUCCESS);
        char file[128] = {};
        unsigned long long address = 0, length = 0;
        ASSERT_EQ(std::sscanf(url, "Local:%127[^;];%llx;%llx", file, &address, &length), 3) << url;
        ASSERT_GT(length, 0u);
        // The URL's infos say the same.
        uint64_t infoAddress = 0, infoLength = 0;
        size = sizeof infoAddress;
        ASSERT_EQ(GCGetPortURLInfo(handle, 0, URL_INFO_FILE_REGISTER_ADDRESS, nullptr, &infoAddress, &size), GC_ERR_SUCCESS);
        size = sizeof infoLength;
        ASSERT_EQ(GCGetPortURLInfo(handle, 0, URL_INFO_FILE_SIZE, nullptr, &infoLength, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(infoAddress, address);
        EXPECT_EQ(infoLength, length);
        char infoFile[128] = {};
        size = sizeof infoFile;
        ASSERT_EQ(GCGetPortURLInfo(handle, 0, URL_INFO_FILENAME, nullptr, infoFile, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(infoFile, file);
        std::string xml(length, '\0');
        size = length;
        ASSERT_EQ(GCReadPort(handle, address, xml.data(), &size), GC_ERR_SUCCESS);
        xml.resize(std::min(xml.size(), xml.find('\0')));  // padding after the text, if any
        EXPECT_GE(xml.size() + 4, length);
        GenApi::CNodeMapRef description(name);
        EXPECT_NO_THROW(description._LoadXMLFromString(xml)) << url;
        if (handle == tl) continue;  // the rest of its port holds registers
        // Nothing stands beside the description: a range across its start or
        // at the top of the address space is refused and copies nothing.
        char edge[16];
        std::memset(edge, '#', sizeof edge);
        size = sizeof edge;
        EXPECT_EQ(GCReadPort(handle, address - 8, edge, &size), GC_ERR_INVALID_ADDRESS);
        EXPECT_EQ(GCReadPort(handle, UINT64_MAX - 4, edge, &size), GC_ERR_INVALID_ADDRESS);
        EXPECT_EQ(std::string(edge, sizeof edge), std::string(16, '#'));
    }
    EXPECT_EQ(DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

}  // namespace
