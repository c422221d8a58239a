/* framix_grab: grabs from the first camera through Framix40 in each mode
 * (synchronous, asynchronous, callback) and prints frames per second, lost
 * counts, and the latency of the grab calls (in callback mode the interval
 * between callbacks).
 *
 *   framix_grab [--frames N]
 *
 * Needs OMBRIX_CAM_ROOT (any folder) like every Framix40 program. */
#include "Framix40.h"
#include "support/program_help.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Reads the monotonic clock, so a change of the wall clock can't distort a measured interval. A
   reading of 2 s and 500000000 ns returns 2500.0. */
static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Ascending order for qsort. Subtracting the two tests yields -1, 0 or 1, whereas a difference cut
   to int would make values less than 1 ms apart look equal. */
static int CompareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Sorts the caller's array in place, so its time order is gone afterwards. The rank is rounded to
   the nearest index: with 300 values, p 0.99 gives 296.01 + 0.5, hence index 296. An empty set
   answers 0.0 before any indexing. */
static double Percentile(double* values, int count, double p) {
    if (count <= 0) return 0.0;
    qsort(values, (size_t)count, sizeof *values, CompareDoubles);
    int at = (int)(p * (count - 1) + 0.5);
    return values[at];
}

/* Returns 1 every time, so main can use the result directly as its exit code. Callers pass -1 as
   the handle when no device is open. */
static int Fail(int handle, const char* what, int status) {
    char text[VEXO_ERROR_TEXT_BYTES] = {0};
    ST_GetLastError(handle, text);
    fprintf(stderr, "%s failed: %d %s\n", what, status, text);
    return 1;
}

/* Filled by the SDK's grab thread, read by main once the count is reached. */
struct CallbackState {
    /* Guards frames and arrivals, which the grab thread writes while main waits. */
    pthread_mutex_t lock;
    pthread_cond_t done;
    /* Both the number of arrivals stored and the index of the next free slot; it never passes
       wanted. */
    int frames;
    /* Holds wanted entries of NowMs time, allocated and freed by main. */
    double* arrivals;
    int wanted;
};

static void OnImage(int event, void* image, void* user) {
    struct CallbackState* state = (struct CallbackState*)user;
    (void)image;
    if (event != VEXO_EVENT_IMAGE) return;
    pthread_mutex_lock(&state->lock);
    /* Images beyond the wanted number are ignored, which keeps the write inside arrivals. */
    if (state->frames < state->wanted) {
        state->arrivals[state->frames] = NowMs();
        /* Only the image that completes the count signals. If that happens before main starts
           waiting, nothing is lost, because WaitForFrames tests the count first. */
        if (++state->frames == state->wanted) pthread_cond_signal(&state->done);
    }
    pthread_mutex_unlock(&state->lock);
}

/* Waits until every wanted frame has come or timeoutMs has passed. */
static void WaitForFrames(struct CallbackState* state, double timeoutMs) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    /* Carries surplus nanoseconds into seconds, since the timed wait rejects a tv_nsec of a full
       second or more. For 10000 ms and a tv_nsec of 700000000 the sum is 10700000000: 10 s are
       added and 700000000 remains. The sum needs 64 bits. */
    const long long ns = until.tv_nsec + (long long)(timeoutMs * 1e6);
    until.tv_sec += (time_t)(ns / 1000000000LL);
    until.tv_nsec = (long)(ns % 1000000000LL);
    pthread_mutex_lock(&state->lock);
    /* Waiting releases the lock so that OnImage can count. The loop absorbs spurious wakeups, and
       as the deadline is absolute, waiting again doesn't extend it. */
    while (state->frames < state->wanted && pthread_cond_timedwait(&state->done, &state->lock, &until) == 0) {
    }
    pthread_mutex_unlock(&state->lock);
}

/* Prints one mode's line from its per-frame latencies (ms) and the run time. */
static void Report(int handle, const char* mode, int frames, double elapsedMs, double* latencies, const char* unit,
                   const char* measure) {
    unsigned long long total = 0, lost = 0;
    ST_GetTotalPacketCount(handle, (uint64_t*)&total, (uint64_t*)&lost);
    /* The first call leaves latencies sorted, so callers must not rely on their order after a
       report. */
    const double p50 = Percentile(latencies, frames, 0.50), p99 = Percentile(latencies, frames, 0.99);
    printf("%-8s %5d frames  %7.1f fps  lost %s %llu  %s p50 %.2f ms  p99 %.2f ms\n", mode, frames,
           elapsedMs > 0 ? frames * 1000.0 / elapsedMs : 0.0, unit, lost, measure, p50, p99);
}

static const OmbrixProgramHelp kHelp = {
    "framix_grab", NULL, "[--frames N]",
    "Grabs from the first camera through the camera SDK Framix40 in each of its grab modes and prints their rates and "
    "latencies.",
    "--frames N\tframes to grab in each mode (default 300)",
    "OMBRIX_CAM_ROOT\tthe installation root, which the SDK needs\n"
    "GENICAM_GENTL64_PATH\tfolders searched for the GenTL producer",
    0};

int main(int argc, char** argv) {
    const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp);
    /* A negative answer means the program should carry on; anything else is the exit code. */
    if (answer >= 0) return answer;
    int frames = 300;
    for (int i = 1; i < argc; ++i) {
        /* A trailing --frames without a value falls through to the help text and exit code 2. */
        if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = atoi(argv[++i]);
        else {
            OmbrixPrintHelp(&kHelp, stderr);
            return 2;
        }
    }
    /* Also catches text that atoi turns into 0, so the arrays below have at least one element. */
    if (frames <= 0) frames = 1;
    int status = ST_InitSystem();
    if (status != 0) return Fail(-1, "ST_InitSystem", status);
    int count = 0;
    status = ST_GetAvailableCameraNum(&count);
    if (status != 0 || count == 0) {
        fprintf(stderr, "no camera found (%d)\n", status);
        ST_FreeSystem();
        return 1;
    }
    char id[256] = {0};
    int idSize = 0;
    char model[128] = {0};
    unsigned modelSize = sizeof model;
    ST_GetEnumDeviceID(0, id, &idSize);
    ST_GetEnumDeviceInfo(0, VEXO_INFO_MODEL_NAME, model, &modelSize);
    int handle = -1;
    status = ST_OpenDevice(0, &handle, false);
    if (status != 0) return Fail(-1, "ST_OpenDevice", status);
    int width = 0, height = 0, payload = 0;
    char transport[8] = {0};
    unsigned transportSize = sizeof transport;
    ST_GetIntReg(handle, "Width", &width);
    ST_GetIntReg(handle, "Height", &height);
    ST_GetIntReg(handle, "PayloadSize", &payload);
    ST_GetInterface(handle, transport, &transportSize);
    const char* unit = strcmp(transport, "GEV") == 0 ? "packets" : "frames";
    printf("%d camera(s); opened %s (%s, %s), %dx%d, %d bytes per frame\n", count, id, model, transport, width,
           height, payload);

    /* One buffer serves every synchronous and asynchronous grab; each frame may overwrite the last
       because only timing is measured. */
    unsigned char* image = (unsigned char*)malloc((size_t)payload);
    double* latencies = (double*)calloc((size_t)frames, sizeof *latencies);
    if (!image || !latencies) return 1;
    int result = 0;
    /* Mode 0 is synchronous, mode 1 asynchronous. A failure in either ends the loop and also skips
       the callback run. */
    for (int mode = 0; mode < 2 && result == 0; ++mode) {
        if ((status = ST_AcqStart(handle)) != 0) {
            result = Fail(handle, "ST_AcqStart", status);
            break;
        }
        if (mode == 1) ST_GrabStartAsync(handle, -1);
        const double begin = NowMs();
        int taken = 0;
        for (; taken < frames; ++taken) {
            const double call = NowMs();
            status = mode == 0 ? ST_GrabImage(handle, image, payload) : ST_GrabImageAsync(handle, image, payload, -1);
            if (status != 0) {
                result = Fail(handle, mode == 0 ? "ST_GrabImage" : "ST_GrabImageAsync", status);
                break;
            }
            latencies[taken] = NowMs() - call;
        }
        const double elapsed = NowMs() - begin;
        ST_AcqStop(handle);
        /* Runs after a failed grab too, covering the frames taken until then. */
        Report(handle, mode == 0 ? "sync" : "async", taken, elapsed, latencies, unit, "call latency");
    }
    if (result == 0) {
        struct CallbackState state;
        pthread_condattr_t clock;
        pthread_condattr_init(&clock);
        /* WaitForFrames builds its deadline from this clock. A condition variable uses the
           realtime clock by default, against which that deadline would normally look long past and
           end the wait at once. */
        pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
        pthread_cond_init(&state.done, &clock);
        pthread_condattr_destroy(&clock);
        pthread_mutex_init(&state.lock, NULL);
        state.frames = 0;
        state.wanted = frames;
        state.arrivals = (double*)calloc((size_t)frames, sizeof(double));
        /* Registered only once the lock, counters and array are ready, since OnImage uses them
           all. */
        ST_SetCallbackFunction(handle, VEXO_EVENT_IMAGE, OnImage, &state);
        if ((status = ST_AcqStart(handle)) != 0) {
            result = Fail(handle, "ST_AcqStart", status);
        } else {
            WaitForFrames(&state, 10000.0);
            ST_AcqStop(handle);
            /* A callback after the stop only fills slots past this count. */
            pthread_mutex_lock(&state.lock);
            /* Slots below this copy are no longer written, so they can be read without the lock. */
            const int taken = state.frames;
            pthread_mutex_unlock(&state.lock);
            /* No call waits in this mode: the interval between callbacks instead. */
            for (int i = 1; i < taken; ++i) latencies[i - 1] = state.arrivals[i] - state.arrivals[i - 1];
            Report(handle, "callback", taken, taken > 1 ? state.arrivals[taken - 1] - state.arrivals[0] : 0.0,
                   latencies, unit, "interval");
            /* Running out of time still prints a report, but the exit code becomes 1. */
            if (taken < frames) result = 1;
        }
        free(state.arrivals);
        pthread_mutex_destroy(&state.lock);
        pthread_cond_destroy(&state.done);
    }
    free(latencies);
    free(image);
    ST_CloseDevice(handle);
    ST_FreeSystem();
    return result;
}
