// conductor-host: the console host in place of the GUI. It loads the library
// as the GUI does and runs one road of it against the back end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostCommands.h"
#include "Platform.h"

int main(int argc, char** argv) {
    // CONDUCTOR_HOST_CLOCK=fake runs the host on a clock whose waits return
    // at once (scripted runs and the host's tests); the real clock otherwise.
    FakeClock fakeClock;
    const char* clockName = std::getenv("CONDUCTOR_HOST_CLOCK");
    const bool bFake = clockName && std::strcmp(clockName, "fake") == 0;
    ScopedClock clock(bFake ? static_cast<IClock*>(&fakeClock) : nullptr);
    // The Linux folder behind the system folder, for scripted runs and tests.
    if (const char* folder = std::getenv("CONDUCTOR_SYSTEM_FOLDER")) SetSystemFolderBackingFact(folder);
    int rc = RunHostCommand(argc, argv);
    // Output that could not be written (a full disk, a closed descriptor) is
    // a failure of the command, not a success with nothing to show.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int why = errno ? errno : HostOutputErrno();
        std::fprintf(stderr, "conductor-host: the output cannot be written%s%s\n", why ? ": " : "",
                     why ? std::strerror(why) : "");
        if (rc == 0) rc = 1;
    }
    return rc;
}
