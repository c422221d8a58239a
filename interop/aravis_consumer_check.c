/* Drives the GenTL producers named by GENICAM_GENTL64_PATH through Aravis's
 * GenTL consumer (libaravis-0.10) and checks what a user of it relies on: the
 * camera is listed and opens; an integer, an enumeration and a string read
 * back what was written; the description comes through; every buffer of
 * every acquisition is complete, an image, and says its Width, Height,
 * PixelFormat, frame id (one more than the last) and timestamp (later than
 * the last). Aravis's own GigE Vision and USB3 Vision interfaces are off, so
 * that nothing reaches the camera but through the producer.
 *
 *   aravis_consumer_check [--devices N] [--acquisitions N] [--frames N] [--camera-clock]
 *
 * Exit code 0 when every check held; each failed check is printed. */
#include <arv.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* A failed check does not end the run: CHECK prints it and counts it here, and main turns the
   count into the exit code. main opens the first listed device, lets ReadAndWriteFeatures change
   features and restore those that shape the stream, and only then reads the payload size and
   allocates buffers. One stream with 16 buffers serves all acquisitions; Acquire pops, checks and
   returns them in turn. Having no device, camera or buffer, or more than 20 failures, cuts the
   work short. */
static int failures = 0;

/* The loop makes the macro a single statement. The message arguments are evaluated only on
   failure, so a Why(&error) among them clears the error only then. */
#define CHECK(condition, ...)                                   \
    do {                                                        \
        if (!(condition)) {                                     \
            ++failures;                                         \
            fprintf(stderr, "FAILED %s: ", #condition);         \
            fprintf(stderr, __VA_ARGS__);                       \
            fputc('\n', stderr);                                \
        }                                                       \
    } while (0)

/* A GError as text, cleared for the next call. */
static const char* Why(GError** error) {
    /* The buffer is shared by all calls: a result lasts until the next call, and two results
       cannot go into one printf. Longer messages are cut to 511 characters. */
    static char text[512];
    snprintf(text, sizeof text, "%s", *error ? (*error)->message : "no error");
    /* This frees the message, so it must follow the copy. It also sets the pointer back to NULL,
       which GLib expects before the next call that may fail. */
    g_clear_error(error);
    return text;
}

typedef struct {
    /* An exact number, not a minimum: a surplus camera in the list fails the check too. */
    unsigned devices;
    unsigned acquisitions;
    unsigned frames;
    int cameraClock; /* the camera's clock, not the host's, stamps the buffers */
} Options;

static void ReadAndWriteFeatures(ArvDevice* device) {
    GError* error = NULL;
    /* An integer: Width, one step less, then as it was. */
    const gint64 width = arv_device_get_integer_feature_value(device, "Width", &error);
    CHECK(error == NULL && width > 16, "Width read %lld: %s", (long long)width, Why(&error));
    gint64 minimum = 0, maximum = 0, step = 1;
    arv_device_get_integer_feature_bounds(device, "Width", &minimum, &maximum, &error);
    /* Bounds and increment are only aids here, so an error in reading them is dropped, not
       counted. */
    g_clear_error(&error);
    step = arv_device_get_integer_feature_increment(device, "Width", &error);
    g_clear_error(&error);
    /* With a step of 0 the test would write the width it had just read and prove nothing. */
    if (step < 1) step = 1;
    /* Goes down eight increments, which keeps the value on the camera's grid: a width of 640 with
       a step of 4 is written as 608. */
    arv_device_set_integer_feature_value(device, "Width", width - 8 * step, &error);
    CHECK(error == NULL, "Width write: %s", Why(&error));
    const gint64 narrower = arv_device_get_integer_feature_value(device, "Width", &error);
    CHECK(narrower == width - 8 * step, "Width reads %lld after writing %lld: %s", (long long)narrower,
          (long long)(width - 8 * step), Why(&error));
    /* The payload size and the width that Acquire expects are read later, so both depend on this
       being put back. */
    arv_device_set_integer_feature_value(device, "Width", width, &error);
    CHECK(error == NULL, "Width restore: %s", Why(&error));
    printf("integer Width %lld, written %lld and read back\n", (long long)width, (long long)narrower);

    /* An enumeration: AcquisitionMode to SingleFrame and back. */
    const char* mode = arv_device_get_string_feature_value(device, "AcquisitionMode", &error);
    CHECK(error == NULL && mode && strcmp(mode, "Continuous") == 0, "AcquisitionMode read %s: %s", mode ? mode : "(null)",
          Why(&error));
    arv_device_set_string_feature_value(device, "AcquisitionMode", "SingleFrame", &error);
    CHECK(error == NULL, "AcquisitionMode write: %s", Why(&error));
    mode = arv_device_get_string_feature_value(device, "AcquisitionMode", &error);
    CHECK(mode && strcmp(mode, "SingleFrame") == 0, "AcquisitionMode reads %s after SingleFrame: %s",
          mode ? mode : "(null)", Why(&error));
    /* Left in SingleFrame, the camera would stop after one frame while Acquire waits for many. */
    arv_device_set_string_feature_value(device, "AcquisitionMode", "Continuous", &error);
    CHECK(error == NULL, "AcquisitionMode restore: %s", Why(&error));
    printf("enumeration AcquisitionMode written SingleFrame and read back\n");

    /* A string: DeviceUserID. */
    const char* name = "aravis interop";
    /* Unlike the two features above, this one keeps the written value afterwards. */
    arv_device_set_string_feature_value(device, "DeviceUserID", name, &error);
    CHECK(error == NULL, "DeviceUserID write: %s", Why(&error));
    const char* read = arv_device_get_string_feature_value(device, "DeviceUserID", &error);
    CHECK(read && strcmp(read, name) == 0, "DeviceUserID reads '%s': %s", read ? read : "(null)", Why(&error));
    printf("string DeviceUserID written '%s' and read back\n", name);
}

static guint64 NowNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    /* The seconds are widened before the multiplication, so the product is computed in 64 bits. */
    return (guint64)now.tv_sec * 1000000000u + (guint64)now.tv_nsec;
}

/* One acquisition of `frames` buffers; every buffer checked and given back. */
static void Acquire(ArvCamera* camera, ArvStream* stream, const Options* options, unsigned number) {
    GError* error = NULL;
    /* Read before the start: these values are what every buffer of this acquisition is compared
       with. */
    const gint64 width = arv_camera_get_integer(camera, "Width", &error);
    CHECK(error == NULL, "reading Width: %s", Why(&error));
    const gint64 height = arv_camera_get_integer(camera, "Height", &error);
    CHECK(error == NULL, "reading Height: %s", Why(&error));
    const ArvPixelFormat format = arv_camera_get_pixel_format(camera, &error);
    CHECK(error == NULL, "reading PixelFormat: %s", Why(&error));
    arv_camera_start_acquisition(camera, &error);
    CHECK(error == NULL, "start of acquisition %u: %s", number, Why(&error));
    guint64 lastId = 0, lastTimestamp = 0;
    unsigned good = 0;
    for (unsigned i = 0; i < options->frames; ++i) {
        /* The time-out only ends a wait for a camera that stopped sending. */
        ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 10 * 1000 * 1000);
        /* The pop counts in microseconds, so NULL means ten seconds without a buffer. Leaving the
           loop counts that once and avoids the same wait for each remaining frame; the stop below
           still runs. */
        if (!buffer) {
            CHECK(buffer != NULL, "no buffer %u of acquisition %u within 10 s", i + 1, number);
            break;
        }
        const guint64 id = arv_buffer_get_frame_id(buffer);
        const guint64 timestamp = arv_buffer_get_timestamp(buffer);
        /* Remembers the count so that the buffer is good only if none of its checks adds to it. */
        const int ok0 = failures;
        CHECK(arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS, "buffer %u status %d", i + 1,
              (int)arv_buffer_get_status(buffer));
        CHECK(arv_buffer_get_payload_type(buffer) == ARV_BUFFER_PAYLOAD_TYPE_IMAGE, "buffer %u payload type %d", i + 1,
              (int)arv_buffer_get_payload_type(buffer));
        CHECK(arv_buffer_get_image_width(buffer) == width, "buffer %u Width %d, camera %lld", i + 1,
              arv_buffer_get_image_width(buffer), (long long)width);
        CHECK(arv_buffer_get_image_height(buffer) == height, "buffer %u Height %d, camera %lld", i + 1,
              arv_buffer_get_image_height(buffer), (long long)height);
        CHECK(arv_buffer_get_image_pixel_format(buffer) == format, "buffer %u PixelFormat 0x%08x, camera 0x%08x", i + 1,
              arv_buffer_get_image_pixel_format(buffer), format);
        /* The first id is free, as nothing fixes where the count starts. After 7 only 8 passes, so
           a gap and a repeat both fail. */
        CHECK(i == 0 || id == lastId + 1, "buffer %u frame id %llu after %llu", i + 1, (unsigned long long)id,
              (unsigned long long)lastId);
        CHECK(timestamp != 0 && (i == 0 || timestamp > lastTimestamp), "buffer %u timestamp %llu after %llu", i + 1,
              (unsigned long long)timestamp, (unsigned long long)lastTimestamp);
        if (options->cameraClock) {
            const guint64 now = NowNs();
            /* Subtracts the smaller from the larger, because an unsigned difference would wrap. A
               camera clock that counts from power-up is decades from the host's time and passes
               the one-hour limit easily. */
            const guint64 apart = now > timestamp ? now - timestamp : timestamp - now;
            CHECK(apart > 3600ull * 1000000000ull, "buffer %u timestamp %llu is the host's clock", i + 1,
                  (unsigned long long)timestamp);
        }
        if (failures == ok0) ++good;
        /* Updated after a failed check too, so one gap in the ids is counted once and not again
           for each later buffer. */
        lastId = id, lastTimestamp = timestamp;
        /* Hands the buffer back to the stream, so it must not be read after this. Only 16 exist;
           without the return the stream would run dry after 16 frames. */
        arv_stream_push_buffer(stream, buffer);
        /* The count covers the whole run, so failures from earlier steps use up the same
           allowance. */
        if (failures > 20) break; /* enough said */
    }
    arv_camera_stop_acquisition(camera, &error);
    CHECK(error == NULL, "stop of acquisition %u: %s", number, Why(&error));
    printf("acquisition %u: %u of %u buffers right (%lld x %lld, %s), last frame id %llu\n", number, good,
           options->frames, (long long)width, (long long)height, arv_camera_get_pixel_format_as_string(camera, NULL),
           (unsigned long long)lastId);
}

int main(int argc, char** argv) {
    /* One device, three acquisitions of 100 frames, and either clock accepted. */
    Options options = {1, 3, 100, 0};
    for (int i = 1; i < argc; ++i) {
        /* An option that needs a value but comes last fails this test and ends in the usage text
           with exit code 2, apart from the 1 of a failed check. */
        if (i + 1 < argc && strcmp(argv[i], "--devices") == 0) options.devices = (unsigned)atoi(argv[++i]);
        else if (i + 1 < argc && strcmp(argv[i], "--acquisitions") == 0) options.acquisitions = (unsigned)atoi(argv[++i]);
        else if (i + 1 < argc && strcmp(argv[i], "--frames") == 0) options.frames = (unsigned)atoi(argv[++i]);
        else if (strcmp(argv[i], "--camera-clock") == 0) options.cameraClock = 1;
        else {
            fprintf(stderr, "usage: aravis_consumer_check [--devices N] [--acquisitions N] [--frames N] [--camera-clock]\n");
            return 2;
        }
    }
    /* Line buffering keeps the output in step with the errors on stderr when both go to a file. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* Both must be off before the list is updated, or the cameras could also be found without the
       producer. */
    arv_disable_interface("GigEVision");
    arv_disable_interface("USB3Vision");

    arv_update_device_list();
    const unsigned devices = arv_get_n_devices();
    for (unsigned i = 0; i < devices; ++i)
        printf("device %s (%s): %s %s, serial %s\n", arv_get_device_id(i), arv_get_device_protocol(i),
               arv_get_device_vendor(i), arv_get_device_model(i), arv_get_device_serial_nbr(i));
    CHECK(devices == options.devices, "%u devices listed, %u expected", devices, options.devices);
    if (devices == 0) return 1;

    GError* error = NULL;
    /* Only the first device is opened, even when more are expected. */
    ArvCamera* camera = arv_camera_new(arv_get_device_id(0), &error);
    CHECK(camera != NULL, "opening %s: %s", arv_get_device_id(0), Why(&error));
    if (!camera) return 1;
    /* Borrowed from the camera: it is not released here and goes away with it. */
    ArvDevice* device = arv_camera_get_device(camera);
    printf("opened %s\n", arv_get_device_id(0));

    size_t size = 0;
    const char* xml = arv_device_get_genicam_xml(device, &size);
    CHECK(xml != NULL && size > 0 && strstr(xml, "RegisterDescription") != NULL, "description of %zu bytes", size);
    printf("description: %zu bytes\n", size);

    ReadAndWriteFeatures(device);

    const gint64 payload = arv_camera_get_payload(camera, &error);
    CHECK(error == NULL && payload > 0, "PayloadSize %lld: %s", (long long)payload, Why(&error));
    ArvStream* stream = arv_camera_create_stream(camera, NULL, NULL, NULL, &error);
    CHECK(stream != NULL, "creating the stream: %s", Why(&error));
    if (stream) {
        /* Pushing passes ownership to the stream, which frees the buffers it still holds when it
           is released. */
        for (int i = 0; i < 16; ++i) arv_stream_push_buffer(stream, arv_buffer_new((size_t)payload, NULL));
        for (unsigned a = 1; a <= options.acquisitions && failures <= 20; ++a) Acquire(camera, stream, &options, a);
        guint64 completed = 0, failed = 0, underruns = 0;
        /* The figures cover the stream's whole life. Underruns are printed but do not fail the
           run. */
        arv_stream_get_statistics(stream, &completed, &failed, &underruns);
        printf("stream: %llu buffers completed, %llu failures, %llu underruns\n", (unsigned long long)completed,
               (unsigned long long)failed, (unsigned long long)underruns);
        CHECK(failed == 0, "%llu failures", (unsigned long long)failed);
        /* The stream goes before the camera it came from, and the library is shut down after both. */
        g_object_unref(stream);
    }
    g_object_unref(camera);
    arv_shutdown();
    printf("%s: %d failed checks\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
