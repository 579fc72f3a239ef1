// IBrowseExchangeBR: the live Exchange server tree (servers, storage groups,
// databases, mailboxes, as the back end reports them) that the GUI shows
// before an Exchange database or mailbox backup. A further interface of the
// Exchange backup features and editors; every slot runs at once on the
// caller's thread and takes no lock.
#pragma once

#include "ExchangeServerRecords.h"
#include "QMTypes.h"

class QM_API IBrowseExchangeBR {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IBrowseExchangeBR() {}

public:
    // slot 1: the nodes the caller's query names, into room for *pdwCount
    // records in the GUI's layout; *pdwCount becomes the number converted
    // (at most the room; 0 after a failure).
    virtual DWORD GetExchangeNodesInfo(const ExchangeNodeQuery* pQuery, _UI_EXCHANGE_NODE* pOut,
                                       DWORD* pdwCount, DWORD dwStamp) = 0;
    // slot 2: the back end's Exchange folder, at most 259 characters and a
    // terminator into room for dwCapacity (at least 260) characters; copied
    // whatever the back end answers.
    virtual DWORD GetExchangeNodePath(WCHAR* pszPath, DWORD dwCapacity, DWORD dwStamp) = 0;
    // slot 3: one node, in the back end's layout.
    virtual DWORD GetExchangeNodeInfo(_QM_EXCHANGE_NODE* pOut, DWORD dwStamp) = 0;
    // slot 4: the number of nodes below a parent (the root below (0, 0)).
    virtual DWORD GetExchangeNodeCount(DWORD dwKey1, DWORD dwKey2, DWORD* pdwCount,
                                       DWORD dwStamp) = 0;
    // slot 5: one page of the nodes below a parent, in the back end's
    // layout: the page from *pdwFirst, *pdwPage records at most (cut to what
    // remains of dwTotal); the first index advances by the page, and the
    // last page answers 613.
    virtual DWORD GetExchangeNodesPage(DWORD dwKey1, DWORD dwKey2, _QM_EXCHANGE_NODE* pOut,
                                       DWORD dwTotal, DWORD* pdwFirst, DWORD* pdwPage,
                                       DWORD dwStamp) = 0;
    // slot 6: slot 2.
    virtual DWORD GetExchangeNodePathAlias(WCHAR* pszPath, DWORD dwCapacity, DWORD dwStamp) = 0;
};
