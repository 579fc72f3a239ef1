// ICreator: the maker of one feature object kind, registered in the root
// object's creator map under the object-type id it answers. Creators are not
// reference counted: the map owns them and deletes them when it is cleared.
// CPendingCreator holds the place of an id whose feature class is not built
// yet: it answers its id and makes nothing, so the id is refused on creation.
#pragma once

#include "QMTypes.h"

class ICreator {
public:
    virtual ~ICreator() = default;  // slot 0
    virtual DWORD GetTypeId() = 0;  // slot 1
};

class CPendingCreator : public ICreator {
public:
    explicit CPendingCreator(DWORD dwTypeId) : m_dwTypeId(dwTypeId) {}
    DWORD GetTypeId() override { return m_dwTypeId; }

private:
    DWORD m_dwTypeId;
};
