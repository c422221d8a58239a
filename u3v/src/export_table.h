// The library's exports with their ordinals: 1 to 31 in the byte order of
// the exported names. U3V_TestEvent is exported with C++ linkage; its
// decorated name sorts first. The version script Kavrel.map lists the same
// symbols.
#pragma once

namespace kavrel {

struct ExportEntry {
    int ordinal;
    const char* exportedName;
    const char* symbol;  // the ELF symbol of libKavrel.so
};

inline constexpr ExportEntry kExportTable[] = {
    {1, "?U3V_TestEvent@@YAGPEAX@Z", "_Z13U3V_TestEventPv"},
    {2, "U3V_AcquisitionStart", "U3V_AcquisitionStart"},
    {3, "U3V_AcquisitionStop", "U3V_AcquisitionStop"},
    {4, "U3V_AnnounceBuffer", "U3V_AnnounceBuffer"},
    {5, "U3V_CloseControl", "U3V_CloseControl"},
    {6, "U3V_CloseDevice", "U3V_CloseDevice"},
    {7, "U3V_CloseEvent", "U3V_CloseEvent"},
    {8, "U3V_CloseStream", "U3V_CloseStream"},
    {9, "U3V_DiscoveryDevices", "U3V_DiscoveryDevices"},
    {10, "U3V_GetBufferCount", "U3V_GetBufferCount"},
    {11, "U3V_GetDetailedLog", "U3V_GetDetailedLog"},
    {12, "U3V_GetDeviceInfo", "U3V_GetDeviceInfo"},
    {13, "U3V_GetImage", "U3V_GetImage"},
    {14, "U3V_GetStreamTimeout", "U3V_GetStreamTimeout"},
    {15, "U3V_GetTransferSize", "U3V_GetTransferSize"},
    {16, "U3V_MaximumDeviceResponseTime", "U3V_MaximumDeviceResponseTime"},
    {17, "U3V_OpenControl", "U3V_OpenControl"},
    {18, "U3V_OpenDevice", "U3V_OpenDevice"},
    {19, "U3V_OpenEvent", "U3V_OpenEvent"},
    {20, "U3V_OpenStream", "U3V_OpenStream"},
    {21, "U3V_QueueBuffer", "U3V_QueueBuffer"},
    {22, "U3V_ReadMem", "U3V_ReadMem"},
    {23, "U3V_ReadXml", "U3V_ReadXml"},
    {24, "U3V_ResetDevice", "U3V_ResetDevice"},
    {25, "U3V_RevokeBuffer", "U3V_RevokeBuffer"},
    {26, "U3V_SetBufferCount", "U3V_SetBufferCount"},
    {27, "U3V_SetDetailedLog", "U3V_SetDetailedLog"},
    {28, "U3V_SetStreamTimeout", "U3V_SetStreamTimeout"},
    {29, "U3V_SetTransferSize", "U3V_SetTransferSize"},
    {30, "U3V_WriteMem", "U3V_WriteMem"},
    {31, "U3V_WriteXml", "U3V_WriteXml"},
};

}  // namespace kavrel
