// The producer's exception classes: one per GenTL error code, each carrying
// its text. Modules throw them; only the exports catch (gentl_exports.cpp),
// and they map every class by its code in one place.
#pragma once

#include "GenTL/GenTL.h"

#include <exception>
#include <string>

namespace GenICam::Client {

// Common root: every failure of a module names, where it is thrown, the
// GenTL code and the last-error text that the export reports for it.
class client_exception : public std::exception {
public:
    const char* what() const noexcept override { return m_text.c_str(); }
    virtual GC_ERROR Code() const noexcept = 0;
    // The last-error text; the thrown text unless the class hides it.
    virtual const char* Reported() const noexcept { return what(); }

protected:
    explicit client_exception(std::string text) : m_text(std::move(text)) {}

private:
    std::string m_text;
};

template <GC_ERROR ErrorCode>
class client_error : public client_exception {
public:
    explicit client_error(std::string text) : client_exception(std::move(text)) {}
    GC_ERROR Code() const noexcept override { return ErrorCode; }
};

using initialization_error = client_error<GC_ERR_NOT_INITIALIZED>;
using implementation_error = client_error<GC_ERR_NOT_IMPLEMENTED>;
using resource_in_use_error = client_error<GC_ERR_RESOURCE_IN_USE>;
using access_error = client_error<GC_ERR_ACCESS_DENIED>;
using invalid_handle_error = client_error<GC_ERR_INVALID_HANDLE>;
using invalid_id_error = client_error<GC_ERR_INVALID_ID>;
using no_data_error = client_error<GC_ERR_NO_DATA>;
using invalid_parameter_error = client_error<GC_ERR_INVALID_PARAMETER>;
using io_error = client_error<GC_ERR_IO>;
using timeout_error = client_error<GC_ERR_TIMEOUT>;
using abort_error = client_error<GC_ERR_ABORT>;
using invalid_buffer_error = client_error<GC_ERR_INVALID_BUFFER>;
using not_available_error = client_error<GC_ERR_NOT_AVAILABLE>;
using invalid_address_error = client_error<GC_ERR_INVALID_ADDRESS>;
using buffer_too_small_error = client_error<GC_ERR_BUFFER_TOO_SMALL>;
using invalid_index_error = client_error<GC_ERR_INVALID_INDEX>;
using parsing_chunk_data_error = client_error<GC_ERR_PARSING_CHUNK_DATA>;
using invalid_value_error = client_error<GC_ERR_INVALID_VALUE>;
using resource_exhausted_error = client_error<GC_ERR_RESOURCE_EXHAUSTED>;
using out_of_memory_error = client_error<GC_ERR_OUT_OF_MEMORY>;
// A failed cast between module kinds.
using dynamic_cast_error = client_error<GC_ERR_ERROR>;
// GC_ERR_ERROR with the thrown text: the general failure of a module.
using general_error = client_error<GC_ERR_ERROR>;

// GC_ERR_ERROR reported as "Unspecified runtime error.": a refused argument
// or size; the thrown text stays inside (what()).
class unspecified_error : public client_exception {
public:
    explicit unspecified_error(std::string text) : client_exception(std::move(text)) {}
    GC_ERROR Code() const noexcept override { return GC_ERR_ERROR; }
    const char* Reported() const noexcept override { return kUnspecifiedText; }

    static constexpr const char* kUnspecifiedText = "Unspecified runtime error.";
};

// A GenTL code known only when the program runs (a system library's result).
class gentl_error : public client_exception {
public:
    gentl_error(GC_ERROR code, std::string text) : client_exception(std::move(text)), m_code(code) {}
    GC_ERROR Code() const noexcept override { return m_code; }

private:
    GC_ERROR m_code;
};

}  // namespace GenICam::Client
