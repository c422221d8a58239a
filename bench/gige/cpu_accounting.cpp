/*
 * Gathers CPU time from the process's own count, the scheduler's per-thread count and the kernel's
 * per-CPU ticks, all converted to seconds. SampleCpu fills one CpuTimes for a placement, and
 * subtracting an earlier sample from a later one gives the cost of the span between them. The
 * readers here answer zero for a CPU, thread or process the placement does not have, so its
 * differences are zero too.
 */
#include "cpu_accounting.h"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "receivers.h"

namespace ombrix::bench {

namespace {

// One CPU's line of /proc/stat: user nice system idle iowait irq softirq steal ...
CpuLine ReadCpu(int cpu) {
    CpuLine line;
    if (cpu < 0) return line;
    const std::string name = "cpu" + std::to_string(cpu);
    std::ifstream stat("/proc/stat");
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    for (std::string text; std::getline(stat, text);) {
        std::istringstream in(text);
        std::string label;
        double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        // The whole label is compared, so cpu1 matches neither cpu10 nor the total line cpu.
        if (!(in >> label) || label != name) continue;
        in >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        line.system = system * tick;
        line.interrupts = (irq + softirq) * tick;
        // Idle and iowait are left out. At 100 ticks a second, 200 user, 50 system and 10 softirq
        // ticks make 2.6 s.
        line.busy = (user + nice + steal) * tick + line.system + line.interrupts;
        break;
    }
    return line;
}

// A thread's time on a CPU, from the scheduler (nanoseconds).
double ThreadSeconds(int tid) {
    if (tid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(tid) + "/schedstat");
    double nanoseconds = 0;
    return in >> nanoseconds ? nanoseconds / 1e9 : 0;
}

// A process's user plus system time, all its threads (fields 14 and 15 of /proc/<pid>/stat).
double ProcessSeconds(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t end = text.rfind(')');  // the name may hold spaces
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    // The text now starts at field 3, so eleven fields (3 to 13) are skipped to reach 14 and 15.
    for (int field = 3; field < 14; ++field) fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

CpuTimes CpuTimes::operator-(const CpuTimes& e) const {
    CpuTimes d;
    d.process = process - e.process;
    d.pollingThread = pollingThread - e.pollingThread;
    d.cameraProcess = cameraProcess - e.cameraProcess;
    d.receiveCpu = receiveCpu - e.receiveCpu;
    d.linkCpu = linkCpu - e.linkCpu;
    d.cameraCpu = cameraCpu - e.cameraCpu;
    return d;
}

CpuTimes SampleCpu(const CpuPlacement& placement) {
    CpuTimes t;
    t.process = ProcessCpuSeconds();
    t.pollingThread = ThreadSeconds(placement.pollingThread);
    t.cameraProcess = ProcessSeconds(placement.camera);
    t.receiveCpu = ReadCpu(placement.receiveCpu);
    t.linkCpu = ReadCpu(placement.linkCpu);
    t.cameraCpu = ReadCpu(placement.cameraCpu);
    return t;
}

bool PinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace ombrix::bench
