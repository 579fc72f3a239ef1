// IBrowseSQLImageEx: the GUI's way to explore the SQL Server tree stored in
// a backup image (the image and version named to the back end first). The
// back end's JSON replies come in IJSONBuf buffers; the library passes
// requests and replies unread. A further interface of the SQL Server
// restore; every slot runs at once on the caller's thread and may be called
// from several threads at once.
#pragma once

#include "IJSONBuf.h"
#include "QMTypes.h"

class QM_API IBrowseSQLImageEx {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IBrowseSQLImageEx() {}

public:
    // slots 1 and 2: the back end's answer in a new buffer that the caller
    // releases (IJSONBuf slot 0); *ppReply is null after any failure. A null
    // ppReply, and for slot 1 a null request, is refused (581) with nothing
    // sent. dwValue goes to the back end unread.
    virtual DWORD GetImageChildNodes(const void* pRequest, IJSONBuf** ppReply, DWORD dwValue) = 0;
    virtual DWORD GetImageRootNodes(IJSONBuf** ppReply, DWORD dwValue) = 0;
    // slot 3: hands the back end the value; its answer is the result.
    virtual DWORD SendImageBrowseValue(DWORD dwValue) = 0;
};
