// The stand-in of the system's command prompt ("cmd.exe" in the system
// folder): it appends one line naming its arguments to "cmd.log" beside
// itself and exits, so that a test or a user sees what was started.
// The line is "cmd.exe" followed by " [argument]" for each argument.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>

int main(int argc, char** argv) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    std::string log(self, static_cast<size_t>(n));
    log.erase(log.rfind('/') + 1);
    log += "cmd.log";
    std::string line = "cmd.exe";
    for (int i = 1; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
    line += '\n';
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    // One write: lines of prompts started together do not interleave.
    const bool bWritten = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return bWritten ? 0 : 1;
}
