#include "frame/ExitStop.h"

#include <cstdlib>
#include <mutex>

#include "disk/VirtualDisk.h"
#include "frame/CodeLog.h"
#include "frame/Executor.h"

namespace {

void StopThreadsAtExit() {
    // The list's worker first: a rescan holds the list's lock, which queued
    // disk queries on the shared pool wait for.
    CVirtualDisk::StopRescans();
    CExecutorPool::GetShared().Stop();
}

}  // namespace

void ArmThreadStopAtExit() {
    static std::once_flag s_armed;
    std::call_once(s_armed, [] {
        // What the stop uses is made first, so that its own exit handler
        // runs after the stop.
        CExecutorPool::GetShared();
        GetCodeLog();
        if (std::atexit(&StopThreadsAtExit) != 0)
            QM_LOG(3, "[Conductor] the stop of the library's threads at exit is not registered");
    });
}
