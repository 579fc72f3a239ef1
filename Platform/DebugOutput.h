// The debugger's output channel (OutputDebugStringA): diagnostic text that no
// caller reads back. Lines go to the sink that a test or a host installs;
// without one they are dropped. Safe for concurrent use.
#pragma once

typedef void (*PFN_DebugOutputSink)(const char* text);

void OutputDebugStringA(const char* text);
// Installs a sink (null removes it); returns the one installed before.
PFN_DebugOutputSink SetDebugOutputSink(PFN_DebugOutputSink sink);
