// The order the layouts keep their lists in: ascending partition number,
// records told apart by number and, in a keyed list, the IsBoot flag. Shared
// by the lists of adjust records and the lists of partition records.
// Pure functions over the caller's list.
#pragma once

#include <list>
#include <new>

#include "LayoutRecords.h"
#include "QMResult.h"

inline const _PT_INFO& PartitionOf(const _PT_INFO& pt) {
    return pt;
}
inline const _PT_INFO& PartitionOf(const _ADJUST_PT_INFO& record) {
    return record.ptInfo;
}

// The same partition: the number, and in a keyed list the IsBoot flag too.
inline bool SamePartitionIdentity(const _PT_INFO& pt, DWORD dwPartNo, BOOL bIsBoot, BYTE cKeyed) {
    if (pt.cPartNo != dwPartNo) return false;
    return !cKeyed || IsBootPartition(pt) == (bIsBoot ? 1 : 0);
}

template <class T>
typename std::list<T>::const_iterator FindInPartitionOrder(const std::list<T>& list, DWORD dwPartNo,
                                                           BOOL bIsBoot, BYTE cKeyed) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (SamePartitionIdentity(PartitionOf(*it), dwPartNo, bIsBoot, cKeyed)) return it;
    return list.end();
}
template <class T>
typename std::list<T>::iterator FindInPartitionOrder(std::list<T>& list, DWORD dwPartNo,
                                                     BOOL bIsBoot, BYTE cKeyed) {
    const auto& constList = list;
    const auto pos = FindInPartitionOrder(constList, dwPartNo, bIsBoot, cKeyed);
    return list.erase(pos, pos);  // an empty erase: the same place, mutable
}

// Inserts a copy in partition-number order. With one item present, the new
// one goes after it when its number is at least the present one's, else
// first; with more, before the first item whose number is at least its own,
// or last. The whole list is searched for the identity, not only the items
// before the place of insertion, so that no identity is ever held twice:
// 0x31E, nothing inserted. 0x008 when memory runs out.
template <class T>
DWORD InsertInPartitionOrder(std::list<T>& list, const T& item, BYTE cKeyed) {
    const _PT_INFO& pt = PartitionOf(item);
    if (FindInPartitionOrder(list, pt.cPartNo, IsBootPartition(pt), cKeyed) != list.end())
        return QM_ERROR(0x31E);
    try {
        if (list.size() == 1) {
            if (pt.cPartNo >= PartitionOf(list.front()).cPartNo)
                list.push_back(item);
            else
                list.push_front(item);
            return 0;
        }
        auto pos = list.begin();
        while (pos != list.end() && PartitionOf(*pos).cPartNo < pt.cPartNo) ++pos;
        list.insert(pos, item);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}
