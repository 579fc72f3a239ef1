// The creators of feature objects, registered in the root object's creator
// map under the object-type id they answer. Creators are not reference
// counted: the map owns them and deletes them when it is cleared. A lookup
// recognises the creator of an interface I by a run-time cast to
// CBaseCreator<I>. Creators hold no state that changes; safe to use from any
// thread while the map is not being changed.
#pragma once

#include <new>

#include "QMTypes.h"

// The object-type id of interface I's own objects: every feature interface
// names it as `static constexpr DWORD kTypeId`.
template <class I>
inline constexpr DWORD TypeIdOf = I::kTypeId;

class ICreator {
public:
    virtual ~ICreator() = default;  // slot 0
    virtual DWORD GetTypeId() = 0;  // slot 1
};

// The creator of objects of interface I. The base makes nothing.
template <class I>
class CBaseCreator : public ICreator {
public:
    DWORD GetTypeId() override { return TypeIdOf<I>; }  // slot 1
    virtual I* Create() { return nullptr; }             // slot 2
};

// Makes a C, constructed without arguments, as an I; null when it cannot be
// allocated. An exception of C's constructor is not caught here (the memory
// is given back): the root object's CreateObject turns it into a code.
template <class I, class C>
class CCreator : public CBaseCreator<I> {
public:
    I* Create() override { return new (std::nothrow) C(); }
};

// As CCreator, but for a second object-type id of the same interface.
template <class I, class C>
class CCreatorByType : public CCreator<I, C> {
public:
    explicit CCreatorByType(DWORD dwTypeId) : m_dwTypeId(dwTypeId) {}
    DWORD GetTypeId() override { return m_dwTypeId; }

private:
    DWORD m_dwTypeId;
};

// Holds the place of an id whose feature class is not built yet: it answers
// its id and is the creator of no interface, so the id is refused on creation.
class CPendingCreator : public ICreator {
public:
    explicit CPendingCreator(DWORD dwTypeId) : m_dwTypeId(dwTypeId) {}
    DWORD GetTypeId() override { return m_dwTypeId; }

private:
    DWORD m_dwTypeId;
};
