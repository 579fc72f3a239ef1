// The stop of the library's own threads (the live list's worker and the
// shared pool's workers) when the process begins to exit.
//
// Exit handlers run in the reverse order of their registration, and the
// engine modules the library loads register theirs (the destructors of their
// state) when they are loaded, after the library's own. A worker still busy
// at exit would run into that state once it is destroyed. So the stop is
// registered as an exit handler of its own only once those modules are
// loaded, when a thread of the library is first given work that reaches
// them; it then runs before their handlers. At unload it runs with the
// library's other handlers.
//
// Thread promises: may be called from any thread, also under the caller's
// locks (the stop itself runs only at exit).
#pragma once

// Registers the stop, once per load of the library, after loading the
// logger that every thread of the library writes to.
void ArmThreadStopAtExit();
