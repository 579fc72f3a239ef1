// IBrowseSQLNodeEx: the GUI's way to explore the SQL Server instances and
// databases the back end sees on this machine. A request and a reply are
// JSON texts in IJSONBuf buffers; the library passes them between the GUI
// and the back end unread. A further interface of the SQL Server features;
// every slot runs at once on the caller's thread and may be called from
// several threads at once.
#pragma once

#include "IJSONBuf.h"
#include "QMTypes.h"

class QM_API IBrowseSQLNodeEx {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IBrowseSQLNodeEx() {}

public:
    // slots 1 to 3, one behaviour: the back end's answer to the request, in a
    // new buffer that the caller releases (IJSONBuf slot 0). *ppReply is null
    // after any failure; a null ppReply is refused (9) with nothing sent.
    virtual DWORD QuerySqlNodeA(IJSONBuf* pRequest, IJSONBuf** ppReply) = 0;
    virtual DWORD QuerySqlNodeB(IJSONBuf* pRequest, IJSONBuf** ppReply) = 0;
    virtual DWORD QuerySqlNodeC(IJSONBuf* pRequest, IJSONBuf** ppReply) = 0;
    // slot 4: hands the back end a request whose answer is not wanted.
    virtual DWORD PostSqlNodeRequest(IJSONBuf* pRequest) = 0;
};
