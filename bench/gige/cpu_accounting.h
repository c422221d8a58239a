// What receiving a stream costs the host's CPUs. The receiving process runs
// on one CPU, the simulated camera on another, and the link's receive
// processing (its polling and GRO, the stack, the copy into a packet ring)
// is steered away from the camera to a kernel thread of its own, so that
// every receiver pays for the kernel's work on its stream as a host with a
// network card does. Each part is the scheduler's count for its own threads:
// others' work on the same CPUs does not enter.
#pragma once

#include <sys/types.h>

namespace ombrix::bench {

// Where a run takes place; -1 / 0 for what it does not have.
struct CpuPlacement {
    int receiveCpu = -1;
    int cameraCpu = -1;
    int linkCpu = -1;  // where the link's receive processing runs: a third CPU, or the receiver's
    int pollingThread = 0;  // the kernel thread that polls the receiving end of the link
    pid_t camera = 0;       // the simulated camera's process
};

// One CPU as a whole, from /proc/stat: whoever ran on it, seconds.
struct CpuLine {
    double busy = 0;        // user, nice, system, irq, softirq, steal
    double system = 0;      // of which system
    double interrupts = 0;  // of which irq and softirq
    CpuLine operator-(const CpuLine& earlier) const {
        return {busy - earlier.busy, system - earlier.system, interrupts - earlier.interrupts};
    }
};

// CPU seconds, since boot (a sample) or over a run (a difference).
struct CpuTimes {
    double process = 0;        // this process: user plus system, every thread
    double pollingThread = 0;  // the link's receive processing, run as a thread
    double cameraProcess = 0;  // the simulated camera, every thread
    CpuLine receiveCpu, linkCpu, cameraCpu;

    // What the host spends to receive: this process and the link's receive processing.
    double Host() const { return process + pollingThread; }
    CpuTimes operator-(const CpuTimes& earlier) const;
};

CpuTimes SampleCpu(const CpuPlacement& placement);

// Keeps the calling thread (and every thread it starts later) on one CPU.
bool PinTo(int cpu);

}  // namespace ombrix::bench
