// CCreatorMap: the root object's creators by object-type id, one per id,
// owned. Changed only by the root object's Init, Uninit and destructor, which
// the GUI never runs together with a lookup; not locked.
#pragma once

#include <map>
#include <new>
#include <utility>

#include "frame/Creator.h"

class CCreatorMap {
public:
    CCreatorMap() = default;
    ~CCreatorMap() { Clear(); }
    CCreatorMap(const CCreatorMap&) = delete;
    CCreatorMap& operator=(const CCreatorMap&) = delete;

    // Adds a creator of type TCreator, made from `args`, under dwTypeId.
    // False when the id is already registered or the creator cannot be had.
    template <class TCreator, class... Args>
    bool Register(DWORD dwTypeId, Args&&... args) {
        if (m_creators.count(dwTypeId)) return false;
        ICreator* pCreator = new (std::nothrow) TCreator(std::forward<Args>(args)...);
        if (!pCreator) return false;
        try {
            m_creators.emplace(dwTypeId, pCreator);
        } catch (const std::bad_alloc&) {
            delete pCreator;
            return false;
        }
        return true;
    }

    // The creator of dwTypeId, null when there is none.
    ICreator* Find(DWORD dwTypeId) const {
        auto it = m_creators.find(dwTypeId);
        return it == m_creators.end() ? nullptr : it->second;
    }
    size_t Size() const { return m_creators.size(); }
    // Deletes every creator and empties the map.
    void Clear() {
        for (auto& entry : m_creators) delete entry.second;
        m_creators.clear();
    }

private:
    std::map<DWORD, ICreator*> m_creators;
};

// Registers the creator of interface I and class C under I's own id.
template <class I, class C>
bool RegisterCreator(CCreatorMap& map) {
    return map.Register<CCreator<I, C>>(TypeIdOf<I>);
}

// Registers the creator of a second id of interface I, made of class C.
template <class I, class C>
bool RegisterCreatorByType(CCreatorMap& map, DWORD dwTypeId) {
    return map.Register<CCreatorByType<I, C>>(dwTypeId, dwTypeId);
}

// A new object of interface I into `pOut` (null when there is none): the
// creator registered under dwTypeId, or under I's own id when dwTypeId is 0,
// that answers that id and is a creator of I.
template <class I>
void FindCreator(const CCreatorMap& map, I*& pOut, DWORD dwTypeId) {
    pOut = nullptr;
    const DWORD dwKey = dwTypeId ? dwTypeId : TypeIdOf<I>;
    ICreator* pCreator = map.Find(dwKey);
    if (!pCreator || pCreator->GetTypeId() != dwKey) return;
    auto* pTyped = dynamic_cast<CBaseCreator<I>*>(pCreator);
    if (pTyped) pOut = pTyped->Create();
}
