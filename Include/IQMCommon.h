// IQMCommon: reference counting and life, the first slots of every interface
// handed across the library's boundary. IQmCreator / CQmBaseCreator: the
// creators that module factories ("QMCreateObject") hand out by object id.
#pragma once

#include "QMTypes.h"

class QM_API IQMCommon {
public:
    virtual DWORD Release() = 0;                                  // slot 0
    virtual DWORD AddRef() = 0;                                   // slot 1
    virtual DWORD QueryInterface(DWORD dwIID, void** ppOut) = 0;  // slot 2
    virtual ~IQMCommon() {}                                       // slot 3
};

class QM_API IQmCreator : public IQMCommon {
public:
    virtual DWORD GetObjectId() = 0;  // slot 4
};

// The creator of objects of interface I. The base answers id 0 and no
// object; a module's real creator derives from it, and a loader recognises a
// creator of the expected kind by a run-time cast to this class.
template <class I>
class QM_API CQmBaseCreator : public IQmCreator {
public:
    DWORD GetObjectId() override { return 0; }  // slot 4
    virtual I* CreateObject() { return nullptr; }  // slot 5
};

// The factory every module exports under the name "QMCreateObject".
typedef DWORD (*PFN_QMCreateObject)(DWORD dwVersion, DWORD dwObjectId, void** ppCreator);
constexpr DWORD QM_FACTORY_VERSION = 0x10000;
