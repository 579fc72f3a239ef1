// The table of object-type ids that the root object registers, one row per
// id in the order of registration, and the typed lookup each row uses when
// the GUI asks for an object of its id. A row of a feature class that is not
// built yet registers a placeholder and makes nothing (error 791). Read-only
// data; safe from any thread.
#pragma once

#include "IUICommon.h"
#include "frame/CreatorMap.h"

// A new feature object, as its IUICommon part and as its own interface.
struct CreatedObject {
    IUICommon* pCommon = nullptr;
    void* pInterface = nullptr;
};

struct CreatorRow {
    DWORD dwTypeId;
    // Adds the row's creator to the map; false when the id is taken or the
    // creator cannot be allocated.
    bool (*pfnRegister)(CCreatorMap& map, DWORD dwTypeId);
    // Makes the row's object through the map; null for a row whose class is
    // not built yet.
    CreatedObject (*pfnCreate)(const CCreatorMap& map, DWORD dwTypeId);
};

namespace creator_rows {

inline bool RegisterPending(CCreatorMap& map, DWORD dwTypeId) {
    return map.Register<CPendingCreator>(dwTypeId, dwTypeId);
}

template <class I, class C>
bool RegisterOwn(CCreatorMap& map, DWORD) {
    return RegisterCreator<I, C>(map);
}

template <class I, class C>
bool RegisterByType(CCreatorMap& map, DWORD dwTypeId) {
    return RegisterCreatorByType<I, C>(map, dwTypeId);
}

// The lookup of interface I, with key 0 (I's own id) or with the row's id.
template <class I, bool bKeyIsRowId>
CreatedObject Create(const CCreatorMap& map, DWORD dwTypeId) {
    I* pObject = nullptr;
    FindCreator<I>(map, pObject, bKeyIsRowId ? dwTypeId : 0);
    return {pObject, pObject};
}

}  // namespace creator_rows

// A row whose class is not built yet.
constexpr CreatorRow PendingRow(DWORD dwTypeId) {
    return {dwTypeId, &creator_rows::RegisterPending, nullptr};
}
// The row of class C for interface I's own id.
template <class I, class C>
constexpr CreatorRow RowOf() {
    return {TypeIdOf<I>, &creator_rows::RegisterOwn<I, C>, &creator_rows::Create<I, false>};
}
// The row of class C for a second id of interface I.
template <class I, class C, DWORD dwTypeId>
constexpr CreatorRow RowByType() {
    return {dwTypeId, &creator_rows::RegisterByType<I, C>, &creator_rows::Create<I, true>};
}

// Every row, in the order of registration.
struct CreatorTable {
    const CreatorRow* pRows;
    size_t nRows;
};
CreatorTable GetCreatorTable();
// The row of an id, null when the id has none.
const CreatorRow* FindCreatorRow(DWORD dwTypeId);

// The object-type id of the policy manager, which the root object makes
// itself, without a creator.
constexpr DWORD QM_POLICY_MANAGER_TYPE_ID = 31;
