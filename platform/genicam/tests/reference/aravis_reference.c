/*
 * Runs Aravis's GenICam node map over a simulated device, so feature values can be compared
 * without hardware. Creation builds a GObject device around the caller's image function and a copy
 * of the XML, then has Aravis parse that XML into a node map. The accessors look a node up by name
 * and call its Aravis getter or setter; where that needs registers, Aravis comes back through the
 * class's memory and register functions. Writes go into a per-device overlay that later reads
 * consult first, so the image itself is not changed. The handle owns the device, and the device
 * owns the overlay, XML and node map.
 */
#include "aravis_reference.h"

#include <arv.h>
#include <string.h>

/* A device with no transport: memory reads come from the image function,
 * writes are kept in an overlay so that reads see them. */
typedef struct {
    /* Must stay the first member: GObject relies on it, and so do the casts between ArvDevice and
       this type. */
    ArvDevice parent;
    ReferenceImageFn image;
    /* Maps a 64-bit address to the written byte plus one, one entry per byte. */
    GHashTable* written;
    ArvGc* genicam;
    char* xml;
    size_t size;
} ReferenceArvDevice;

typedef struct {
    ArvDeviceClass parent_class;
} ReferenceArvDeviceClass;

GType reference_arv_device_get_type(void);
/* Generates the get_type function and reference_arv_device_parent_class, and expects the init and
   class_init functions below under these exact names. */
G_DEFINE_TYPE(ReferenceArvDevice, reference_arv_device, ARV_TYPE_DEVICE)

static gboolean reference_read_memory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error) {
    (void)error;
    ReferenceArvDevice* self = (ReferenceArvDevice*)device;
    for (guint32 i = 0; i < size; ++i) {
        guint64 at = address + i;
        /* A lookup gives NULL for an absent address, so the stored byte is offset by one: a
           written 0x00 is held as 1 and 0xFF as 256, and neither is mistaken for "not written". */
        gpointer stored = g_hash_table_lookup(self->written, &at);
        ((uint8_t*)buffer)[i] = stored ? (uint8_t)(GPOINTER_TO_UINT(stored) - 1) : self->image(at);
    }
    return TRUE;
}

static gboolean reference_write_memory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error) {
    (void)error;
    ReferenceArvDevice* self = (ReferenceArvDevice*)device;
    for (guint32 i = 0; i < size; ++i) {
        guint64* key = g_new(guint64, 1);
        *key = address + i;
        /* The table owns the key. On a second write to an address it replaces the value and frees
           the new key. */
        g_hash_table_insert(self->written, key, GUINT_TO_POINTER((guint)((uint8_t*)buffer)[i] + 1));
    }
    return TRUE;
}

static gboolean reference_read_register(ArvDevice* device, guint64 address, guint32* value, GError** error) {
    /* Registers are big-endian: bytes 12 34 56 78 in address order give 0x12345678.
       reference_write_register splits a value the same way, so the two round-trip. */
    uint8_t bytes[4];
    reference_read_memory(device, address, 4, bytes, error);
    *value = (guint32)bytes[0] << 24 | (guint32)bytes[1] << 16 | (guint32)bytes[2] << 8 | bytes[3];
    return TRUE;
}

static gboolean reference_write_register(ArvDevice* device, guint64 address, guint32 value, GError** error) {
    uint8_t bytes[4] = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
    return reference_write_memory(device, address, 4, bytes, error);
}

static const char* reference_get_genicam_xml(ArvDevice* device, size_t* size) {
    ReferenceArvDevice* self = (ReferenceArvDevice*)device;
    *size = self->size;
    return self->xml;
}

static ArvGc* reference_get_genicam(ArvDevice* device) { return ((ReferenceArvDevice*)device)->genicam; }

static void reference_arv_device_finalize(GObject* object) {
    ReferenceArvDevice* self = (ReferenceArvDevice*)object;
    /* Still NULL when Aravis refused the description, which g_clear_object accepts. */
    g_clear_object(&self->genicam);
    g_hash_table_unref(self->written);
    g_free(self->xml);
    /* The parent finalizer comes last, because it ends the life of the instance whose fields are
       released above. */
    G_OBJECT_CLASS(reference_arv_device_parent_class)->finalize(object);
}

static void reference_arv_device_init(ReferenceArvDevice* self) {
    /* Hashing and comparison go through the pointer to the 64-bit value, so a lookup can use the
       address of a local variable. */
    self->written = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, NULL);
}

static void reference_arv_device_class_init(ReferenceArvDeviceClass* klass) {
    ArvDeviceClass* device = ARV_DEVICE_CLASS(klass);
    G_OBJECT_CLASS(klass)->finalize = reference_arv_device_finalize;
    device->read_memory = reference_read_memory;
    device->write_memory = reference_write_memory;
    device->read_register = reference_read_register;
    device->write_register = reference_write_register;
    device->get_genicam_xml = reference_get_genicam_xml;
    device->get_genicam = reference_get_genicam;
}

struct ReferenceDevice {
    ReferenceArvDevice* device;
};

ReferenceDevice* reference_device_new(const char* xml, size_t size, ReferenceImageFn image, char* error, size_t errorSize) {
    ReferenceArvDevice* device = g_object_new(reference_arv_device_get_type(), NULL);
    device->image = image;
    /* A private, terminated copy, so the caller may release its text after this call; size does
       not count the terminator. */
    device->xml = g_strndup(xml, size);
    device->size = size;
    /* The image function is set before this point because reads call it without a check, and the
       node map can reach the device from here on. */
    device->genicam = arv_gc_new(ARV_DEVICE(device), device->xml, size);
    if (!device->genicam) {
        if (error && errorSize) g_strlcpy(error, "Aravis refused the description", errorSize);
        /* Drops the only reference held here, so finalize also releases the XML copy and the
           overlay. */
        g_object_unref(device);
        return NULL;
    }
    ReferenceDevice* handle = g_new0(ReferenceDevice, 1);
    handle->device = device;
    return handle;
}

void reference_device_free(ReferenceDevice* device) {
    if (!device) return;
    g_object_unref(device->device);
    g_free(device);
}

static void take_error(ReferenceValue* value, GError* error) {
    value->ok = error == NULL;
    if (error) {
        /* Replaces whatever text the getter produced; kind keeps the node's type, so a failed read
           still tells what was read. */
        g_strlcpy(value->text, error->message, sizeof value->text);
        g_error_free(error);
    }
}

void reference_read(ReferenceDevice* device, const char* name, ReferenceValue* value) {
    memset(value, 0, sizeof *value);
    ArvGcNode* node = arv_gc_get_node(device->device->genicam, name);
    GError* error = NULL;
    if (!node) return;
    /* Order matters: the first matching interface decides the kind. Aravis enumerations also
       implement the integer interface, so they would be reported as plain integers if tested
       later. */
    if (ARV_IS_GC_ENUMERATION(node)) {
        value->kind = REFERENCE_ENUMERATION;
        const char* text = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
        if (text) g_strlcpy(value->text, text, sizeof value->text);
    } else if (ARV_IS_GC_INTEGER(node)) {
        value->kind = REFERENCE_INTEGER;
        value->integer = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
    } else if (ARV_IS_GC_FLOAT(node)) {
        value->kind = REFERENCE_FLOAT;
        value->real = arv_gc_float_get_value(ARV_GC_FLOAT(node), &error);
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        value->kind = REFERENCE_BOOLEAN;
        value->integer = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error);
    } else if (ARV_IS_GC_STRING(node)) {
        value->kind = REFERENCE_STRING;
        const char* text = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
        if (text) g_strlcpy(value->text, text, sizeof value->text);
    } else {
        return;
    }
    take_error(value, error);
}

static int succeeded(GError* error) {
    if (!error) return 1;
    g_error_free(error);
    return 0;
}

int reference_range(ReferenceDevice* device, const char* name, double* min, double* max) {
    ArvGcNode* node = arv_gc_get_node(device->device->genicam, name);
    GError* error = NULL;
    if (node && ARV_IS_GC_FLOAT(node)) {
        *min = arv_gc_float_get_min(ARV_GC_FLOAT(node), &error);
        /* Skipped after a failure, since a GError that is already set must not be passed to
           another call. In that case max is left untouched. */
        if (!error) *max = arv_gc_float_get_max(ARV_GC_FLOAT(node), &error);
    } else if (node && ARV_IS_GC_INTEGER(node)) {
        *min = (double)arv_gc_integer_get_min(ARV_GC_INTEGER(node), &error);
        /* A double holds integers exactly only up to 2^53, so a maximum of INT64_MAX comes back as
           9223372036854775808. */
        if (!error) *max = (double)arv_gc_integer_get_max(ARV_GC_INTEGER(node), &error);
    } else {
        return 0;
    }
    return succeeded(error);
}

int reference_write_integer(ReferenceDevice* device, const char* name, int64_t value) {
    ArvGcNode* node = arv_gc_get_node(device->device->genicam, name);
    GError* error = NULL;
    if (!node || !ARV_IS_GC_INTEGER(node)) return 0;
    arv_gc_integer_set_value(ARV_GC_INTEGER(node), value, &error);
    return succeeded(error);
}

int reference_available_entries(ReferenceDevice* device, const char* name, char* text, size_t size) {
    ArvGcNode* node = arv_gc_get_node(device->device->genicam, name);
    GError* error = NULL;
    guint count = 0;
    /* A zero size is refused because the terminator below needs one byte. */
    if (!node || !ARV_IS_GC_ENUMERATION(node) || size == 0) return 0;
    const char** symbolics = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &count, &error);
    text[0] = '\0';
    for (guint i = 0; symbolics && i < count; ++i) {
        if (i > 0) g_strlcat(text, " ", size);
        /* Names that do not fit are cut at size - 1 characters, and the result still counts as
           success. */
        g_strlcat(text, symbolics[i], size);
    }
    /* Frees the array only; the strings in it belong to the nodes. */
    g_free(symbolics);
    return succeeded(error);
}
