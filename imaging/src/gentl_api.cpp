/*
 * Loads a GenTL producer with dlopen and fills the function table from its exports. Open walks a
 * list of names, each tied to its table field, and gives up at the first one absent, so a library
 * it returns has every listed pointer set. The pointers lead into the loaded module and are valid
 * as long as the library object lives.
 */
#include "imaging/gentl_api.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>

namespace ombrix::imaging {

namespace {

// Each entry of the table with its exported name; resolved by one loop.
struct Entry {
    const char* name;
    void (*assign)(GenTLApi& api, void* function);
};

// The field is a template argument, so each instance casts to that field's own function type and
// all fit one plain assign pointer.
template <auto Member>
void Assign(GenTLApi& api, void* function) {
    api.*Member = reinterpret_cast<std::remove_reference_t<decltype(api.*Member)>>(function);
}

template <auto Member>
constexpr Entry Bind(const char* name) {
    return {name, &Assign<Member>};
}

const Entry kEntries[] = {
    Bind<&GenTLApi::GCGetLastError>("GCGetLastError"),
    Bind<&GenTLApi::GCRegisterEvent>("GCRegisterEvent"),
    Bind<&GenTLApi::GCUnregisterEvent>("GCUnregisterEvent"),
    Bind<&GenTLApi::EventGetData>("EventGetData"),
    Bind<&GenTLApi::DSAnnounceBuffer>("DSAnnounceBuffer"),
    Bind<&GenTLApi::DSQueueBuffer>("DSQueueBuffer"),
    Bind<&GenTLApi::DSRevokeBuffer>("DSRevokeBuffer"),
    Bind<&GenTLApi::DSFlushQueue>("DSFlushQueue"),
    Bind<&GenTLApi::DSStartAcquisition>("DSStartAcquisition"),
    Bind<&GenTLApi::DSStopAcquisition>("DSStopAcquisition"),
    Bind<&GenTLApi::DSGetBufferInfo>("DSGetBufferInfo"),
    Bind<&GenTLApi::DSGetInfo>("DSGetInfo"),
};

}  // namespace

GenTLApi::LastError GenTLApi::ReadLastError() const {
    LastError error;
    // A table filled in part, as a test may do, reports success with empty text.
    if (!GCGetLastError) return error;
    char text[1024] = {};
    size_t size = sizeof text;
    // The length is bounded by the buffer, so a text without a terminator is not read past its
    // end.
    if (GCGetLastError(&error.code, text, &size) == GC_ERR_SUCCESS) error.text.assign(text, strnlen(text, sizeof text));
    return error;
}

std::unique_ptr<ProducerLibrary> ProducerLibrary::Open(const std::string& path, std::string* why) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps one
    // producer's exports from serving another library's lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (why) *why = dlerror();
        return nullptr;
    }
    // Owning the handle before the loop means that an early return unloads the module.
    std::unique_ptr<ProducerLibrary> library(new ProducerLibrary(handle));
    for (const Entry& entry : kEntries) {
        void* function = dlsym(handle, entry.name);
        if (!function) {
            if (why) *why = path + " lacks " + entry.name;
            return nullptr;
        }
        entry.assign(library->m_api, function);
    }
    return library;
}

// Copies of the table and results of Symbol must not be used after this.
ProducerLibrary::~ProducerLibrary() { dlclose(m_handle); }

void* ProducerLibrary::Symbol(const char* name) const { return dlsym(m_handle, name); }

}  // namespace ombrix::imaging
