// The commands of conductor-host, apart from its main(): the library's
// roads can also be run in-process by another program of the project.
#pragma once

// Runs one command line (argv[0] the program's name) and answers the exit
// status: 0 only on success, 1 on failure, 2 for a wrong command line.
int RunHostCommand(int argc, char** argv);
// Why the usage text could not be written, when the write failed (0 else).
int HostOutputErrno();
