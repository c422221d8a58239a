// Settings of the driver, read from the environment.
#pragma once

#include <cstdint>
#include <string>

namespace clp {

// The service access code carried by the camera super-user command "SU <code>":
// OMBRIX_CL_SERVICE_ACCESS_CODE (three upper-case letters, a blank, seven
// upper-case letters), else the built-in default. Never logged.
std::string ServiceAccessCode();
// The 6-letter access code of the RZ-102 line: OMBRIX_CL_SHORT_ACCESS_CODE, else the default.
std::string ShortServiceAccessCode();
// The longest a description download from camera memory may take, in ms:
// OMBRIX_CL_XML_DOWNLOAD_MAX_SECONDS (1 to 86400), else 600 s.
uint64_t XmlDownloadCapMs();
// Folder of installed description files: $(OMBRIX_CAM_ROOT)/Cameras/Vexo40/CLProtocol/.
std::string DescriptionFolder();

}  // namespace clp
