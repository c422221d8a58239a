/* The reference GenICam interpreter for tests and benchmarks: Aravis's node
 * map over a device whose registers come from a caller's image function. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t (*ReferenceImageFn)(uint64_t address);

typedef struct ReferenceDevice ReferenceDevice;

/* NULL (with a message in error) when Aravis refuses the description. */
ReferenceDevice* reference_device_new(const char* xml, size_t size, ReferenceImageFn image, char* error, size_t errorSize);
void reference_device_free(ReferenceDevice* device);

typedef enum { REFERENCE_NONE, REFERENCE_INTEGER, REFERENCE_FLOAT, REFERENCE_BOOLEAN, REFERENCE_STRING, REFERENCE_ENUMERATION } ReferenceKind;

typedef struct {
    ReferenceKind kind;
    int ok;              /* 0 when Aravis reported an error */
    int64_t integer;     /* integer, boolean */
    double real;
    char text[512];      /* string, enumeration symbolic, or the error */
} ReferenceValue;

/* Reads one feature by name; kind REFERENCE_NONE when Aravis has no value node of that name. */
void reference_read(ReferenceDevice* device, const char* name, ReferenceValue* value);

/* The other accesses, each returning 0 when Aravis has no such feature or
 * reported an error. The ends of an integer or float feature's range: */
int reference_range(ReferenceDevice* device, const char* name, double* min, double* max);
/* Sets an integer feature: */
int reference_write_integer(ReferenceDevice* device, const char* name, int64_t value);
/* The symbolic names of an enumeration's available entries, separated by spaces: */
int reference_available_entries(ReferenceDevice* device, const char* name, char* text, size_t size);

#ifdef __cplusplus
}
#endif
