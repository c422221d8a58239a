// The camera-model classes, defined from the list in device_classes.def.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "cl_device_rx112.h"
#include "cl_device_rz102.h"
#include "cl_device_rz107.h"

namespace clp {

// 24 plus the length of the designation of the first model code the class
// serves; the fallback for a class that serves no code.
size_t XmlIdPrefixLengthFor(std::string_view className, size_t fallback);

// Settings is a function or nullptr passed as a template argument, so the choice is made at
// compile time and a model without settings makes no call.
template <auto Settings, typename Self>
void ApplySettings(Self& self) {
    if constexpr (!std::is_null_pointer_v<decltype(Settings)>) Settings(self);
}

// next runs the base class's GetXMLIDs with the same arguments. A form may call it before or after
// its own work, or leave it out. Its lambda captures the caller's parameters by reference, so a
// form must not keep it beyond the call.
template <auto Form, typename Self>
int32_t XmlIdsVia(Self& self, ISerial* port, char* buffer, uint32_t* size, uint32_t t, Next next) {
    if constexpr (std::is_null_pointer_v<decltype(Form)>) return next();
    else return Form(self, port, buffer, size, t, next);
}

template <auto Form, typename Self>
int32_t ReadVia(Self& self, const ReadCall& call, Next next) {
    // Only a form's result goes through PauseOnReadTimeout at this level; without a form the base
    // result is returned as it is.
    if constexpr (std::is_null_pointer_v<decltype(Form)>) return next();
    else return PauseOnReadTimeout(Form(self, call, next));
}

template <auto Form, typename Self>
int32_t WriteVia(Self& self, const WriteCall& call, Next next) {
    // No pause step is applied to writes, unlike reads: the form's result goes straight back.
    if constexpr (std::is_null_pointer_v<decltype(Form)>) return next();
    else return Form(self, call, next);
}

// Entries of this kind expand to nothing here. Their classes must be defined elsewhere, because
// the factory expands the same entries into makers.
#define CL_LINE(Class, Base)
// The constructor order matters: the base is built first, then the settings run, then the prefix
// length is set. A class with a model code therefore overrides whatever the base or the settings
// chose, and one without a code keeps it. The qualified Base:: calls bypass virtual dispatch; an
// unqualified call would come back to this override and recurse. A base must stand before its
// derived classes in the list.
#define CL_MODEL(Class, Base, Settings, XmlIds, Read, Write)                                                     \
    class Class : public Base {                                                                                  \
    public:                                                                                                      \
        explicit Class(std::string deviceId) : Base(std::move(deviceId)) {                                       \
            ApplySettings<Settings>(*this);                                                                      \
            m_xmlIdPrefixLength = XmlIdPrefixLengthFor(#Class, m_xmlIdPrefixLength);                              \
        }                                                                                                        \
        int32_t GetXMLIDs(ISerial* port, char* buffer, uint32_t* size, uint32_t t) override {                    \
            return XmlIdsVia<XmlIds>(*this, port, buffer, size, t,                                               \
                                     [&] { return Base::GetXMLIDs(port, buffer, size, t); });                    \
        }                                                                                                        \
        int32_t ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t size, uint32_t t) override { \
            return ReadVia<Read>(*this, ReadCall{port, address, buffer, size, t},                                \
                                 [&] { return Base::ReadRegister(port, address, buffer, size, t); });            \
        }                                                                                                        \
        int32_t WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t size,                \
                              uint32_t t) override {                                                             \
            return WriteVia<Write>(*this, WriteCall{port, address, buffer, size, t},                             \
                                   [&] { return Base::WriteRegister(port, address, buffer, size, t); });         \
        }                                                                                                        \
    };
#include "device_classes.def"
#undef CL_MODEL
#undef CL_LINE

// Every class of the list by name, and the number of classes.
ICLDevice* CreateDeviceByClassName(std::string_view className, const std::string& deviceId);
// Entries of both kinds count, including abstract classes that cannot be created.
size_t DeviceClassCount();

}  // namespace clp
