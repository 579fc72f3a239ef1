// IBrowseExchangeImage: the Exchange tree stored in the backup image that
// an Exchange restore works on. No slot names the image: the back end
// answers for the image and version set through the object's image
// interfaces. A further interface of the Exchange restore features; every
// slot runs at once on the caller's thread.
#pragma once

#include "ExchangeImageRecords.h"
#include "QMTypes.h"

class QM_API IBrowseExchangeImage {
protected:
    // slot 0. An object is destroyed through its Release, never through
    // this interface.
    virtual ~IBrowseExchangeImage() {}

public:
    // slot 1: the children of the node whose key is given (under 260
    // characters), into room for *pdwCount records; *pdwCount becomes the
    // number written. A failure leaves the records and the count as they were.
    virtual DWORD GetImageChildNodes(const WCHAR* pszParentKey, _EXCHANGE_IMAGE_NODE* pOut,
                                     DWORD* pdwCount, DWORD dwVersion) = 0;
    // slot 2: the root nodes, as slot 1 writes children.
    virtual DWORD GetImageRootNodes(_EXCHANGE_IMAGE_NODE* pOut, DWORD* pdwCount,
                                    DWORD dwVersion) = 0;
    // slot 3: hands the back end a node value of its own and a data
    // pointer, which reaches it untouched; the second argument is not used.
    virtual DWORD BrowseImageNodeById(DWORD dwValue, const void* pUnused, void* pData) = 0;
    // slot 4: the text of the back end's current node (at most 259
    // characters and a terminator into room for dwCapacity, at least 260)
    // and, when pdwKind is given, its kind (3 with bit 0 of its flags, else
    // 2); both are written whatever the back end answers.
    virtual DWORD GetImageNodeInfo(WCHAR* pszText, DWORD dwCapacity, DWORD* pdwKind,
                                   DWORD dwVersion) = 0;
};
