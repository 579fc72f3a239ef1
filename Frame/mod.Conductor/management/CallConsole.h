// CUICallConsole: the feature object of object-type id 22, which opens a
// command prompt: the system folder's "cmd.exe", started without arguments
// and not waited for. It uses no command pack, keeps no state beyond the
// common mixin and takes no lock; each call starts a prompt of its own.
#pragma once

#include <string>

#include "IUICallConsole.h"
#include "base/CUICommonImpl.h"

class CUICallConsole : public CUICommonImpl<IUICallConsole> {
public:
    CUICallConsole() = default;

    DWORD GetType() override { return IUICallConsole::kTypeId; }  // slot 6

    DWORD OpenConsole() override;  // slot 29

    // The command line of the prompt: the system folder's "cmd.exe", quoted
    // so that a folder with blanks is one program with no argument; false
    // when the folder is empty, does not fit 260 characters or holds a quote.
    static bool BuildConsoleCommandLine(std::string& line);

protected:
    ~CUICallConsole() override = default;
};
