// ISQLFilterEx: the SQL Server selection of a backup or restore, a JSON
// text the GUI composes and the object keeps a private copy of. A further
// interface of the SQL Server features; safe for calls from several
// threads at once.
#pragma once

#include "IJSONBuf.h"
#include "QMTypes.h"

class QM_API ISQLFilterEx {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~ISQLFilterEx() {}

public:
    // slot 1: keeps a copy of the source's bytes in place of the selection
    // held. A null source changes nothing; a source without bytes leaves no
    // selection.
    virtual DWORD SetFilter(IJSONBuf* pSource) = 0;
    // slot 2: a new buffer with a copy of the selection, released by the
    // caller; *ppOut is null after a failure.
    virtual DWORD GetFilter(IJSONBuf** ppOut) = 0;
};
