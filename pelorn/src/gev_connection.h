// One camera under control through CorvidLib: its device number, control
// privilege, heartbeat and message channel. Shared by the device object and
// its streams; closing it makes every later access fail cleanly.
#pragma once

#include "corvid/CorvidLib.h"
#include "gevproto/request_rounds.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace pelorn {

// A CorvidLib status other than a failed connection (GevConnection::Code
// tells that one apart) as a GenTL code.
int32_t GenTLCodeOf(GevStatus status);

class GevConnection {
public:
    // GEVInit on a free device number with control access; a CorvidLib
    // status. A failed open tells in `why` what ended it, when CorvidLib says.
    static GevStatus Open(const GevConnectParams& params, std::shared_ptr<GevConnection>* connection,
                          std::string* why = nullptr);
    ~GevConnection();
    GevConnection(const GevConnection&) = delete;
    GevConnection& operator=(const GevConnection&) = delete;

    // Runs work with the device number while the connection is open; false
    // (work not run) once it is closed.
    template <class Work>
    bool With(Work&& work) {
        std::shared_lock lock(m_lock);
        if (!m_open) return false;
        work(m_number);
        return true;
    }

    // CorvidLib's channel and command parameters share fields: each change
    // reads, alters and writes them back whole, one change at a time, so
    // that none undoes another.
    template <class Work>
    bool WithParameters(Work&& work) {
        std::lock_guard lock(m_parameterMutex);
        return With(std::forward<Work>(work));
    }

    // Camera memory and registers in the camera's byte order; 0 or a GenTL code.
    int32_t Read(uint64_t address, void* buffer, size_t size);
    int32_t Write(uint64_t address, const void* buffer, size_t size);
    int32_t ReadRegister(uint32_t address, uint32_t* value);

    // The requests of an open and of a start: each is asked again in later
    // rounds while the camera leaves it unanswered, and a failed one is
    // named in `failure` ("no answer to read register 0x0000A024").
    // Reads in pieces of one memory request, each asked on its own.
    int32_t ReadInRounds(uint64_t address, void* buffer, size_t size, std::string* failure = nullptr);
    int32_t ReadRegisterInRounds(uint32_t address, uint32_t* value, std::string* failure = nullptr);
    // call(number), a CorvidLib call, in rounds while it times out.
    template <class Call>
    GevStatus CallInRounds(Call call) {
        return InRounds([&] {
            GevStatus status = GEV_STATUS_NOT_OPEN;
            With([&](uint8_t n) { status = call(n); });
            return status;
        });
    }
    // What CorvidLib named as the request that ended its last failed open,
    // stream channel opening or acquisition start on this device, once.
    std::string TakeRequestFailure();

    // Ticks per second of the camera's timestamps; GC_ERR_NOT_AVAILABLE for
    // a camera without them. A start asks in rounds.
    int32_t ReadTickFrequency(uint64_t* frequency, bool inRounds = false);

    // The heartbeat holds the control privilege.
    bool Connected();
    // The heartbeat gave up, or the connection is closing or closed.
    bool Lost();
    int32_t Code(GevStatus status);

    // Stops everything of the device and frees its number; later calls are
    // no-ops. A grab waiting for an image wakes first and gives the device up.
    void Close();

private:
    explicit GevConnection(uint8_t number) : m_number(number) {}
    uint8_t State();
    // Reads whole words through CorvidLib: a register, or the aligned span of memory around the bytes.
    GevStatus ReadWords(uint32_t address, void* buffer, size_t size);
    // One command time-out: as long as one lost answer costs.
    std::chrono::milliseconds PauseBeforeRound();
    // attempt() gives a CorvidLib status; it runs without the connection's lock held.
    template <class Attempt>
    GevStatus InRounds(Attempt attempt) {
        return gevproto::InRounds(gevproto::kRequestRounds, PauseBeforeRound(), attempt,
                                  [](GevStatus s) { return s == GEV_STATUS_TIMEOUT; });
    }
    // attempt() in rounds, named in `failure` when it fails; a GenTL code.
    template <class Attempt>
    int32_t Named(gevproto::Request request, Attempt attempt, std::string* failure);

    std::shared_mutex m_lock;
    std::mutex m_parameterMutex;
    uint8_t m_number;
    bool m_open = true;
    std::atomic<bool> m_closing{false};
};

}  // namespace pelorn
