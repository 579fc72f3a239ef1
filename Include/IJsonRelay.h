// IJsonRelay: the task-description converter of the sibling library
// "JsonRelay.dll", handed out by its export "GetImp" (no arguments; null when
// the library cannot give one). It turns fixed-layout records into members
// of the library's JSON document and back; the member names are the
// converter's own. The library never releases the interface or unloads the
// library. Each call answers 0 on success and anything else on failure (the
// converter's own code, handed on as it comes).
#pragma once

#include "QMTypes.h"

class JsonDocument;

// Kinds of record.
constexpr DWORD QM_RELAY_KIND_BACKUP_OPTION = 2;  // the 7536-byte _UI_BACKUP_OPTION
constexpr DWORD QM_RELAY_KIND_EXCLUDE_LIST = 3;   // an exclusion list, n x 2586 + 2594 bytes
constexpr char QM_RELAY_MODULE[] = "JsonRelay.dll";
constexpr char QM_RELAY_EXPORT[] = "GetImp";

class QM_API IJsonRelay {
public:
    // slots 0 to 2: not used by the library.
    virtual DWORD RelaySlot0() = 0;
    virtual DWORD RelaySlot1() = 0;
    virtual DWORD RelaySlot2() = 0;
    // slot 3: the record of a kind out of the document into pBuffer, which
    // has room for *pSize bytes; *pSize becomes the record's size. A null
    // buffer only asks that size.
    virtual DWORD JsonToRecord(DWORD dwKind, JsonDocument* pDocument, void* pBuffer,
                               DWORD* pSize) = 0;
    // slot 4: a record of a kind, of dwSize bytes, into members of the document.
    virtual DWORD RecordToJson(DWORD dwKind, const void* pRecord, DWORD dwSize,
                               JsonDocument* pDocument) = 0;

protected:
    ~IJsonRelay() = default;
};

typedef IJsonRelay* (*PFN_GetImp)();
