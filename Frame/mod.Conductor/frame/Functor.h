// Bound member calls: an object, one of its member functions and copies of
// the arguments, packed into a heap object that an executor runs once
// (FunctorExecutor::Execute) and then deletes. The stored call lives inside
// the Functor when it fits (every call the library binds does), so binding
// a call costs one allocation.
//
// Arguments are stored by value; a reference parameter stores the address of
// the referenced object, which must therefore outlive the call. A bound call
// is owned by one thread at a time (its creator, then the executor's queue,
// then the worker that runs it); it takes no lock of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

// The argument list of a bound call (at most 20 types).
template <class... Ts>
struct TypeList {
    static_assert(sizeof...(Ts) <= 20, "a bound call takes at most 20 arguments");
};

// What an executor runs: the result reaches nobody but the executor, which
// drops it; bound calls report their outcome through their own notification.
template <class R>
class FunctorExecutor {
public:
    virtual ~FunctorExecutor() = default;  // slot 0
    virtual R Execute() = 0;               // slot 1
};

template <class R>
class FunctorImplBase {
public:
    virtual ~FunctorImplBase() = default;  // slot 0
};

template <class R, class Seq>
class FunctorImpl;

// The stored call of a Functor: copied (Clone) or run (operator()).
template <class R, class... Args>
class FunctorImpl<R, TypeList<Args...>> : public FunctorImplBase<R> {
public:
    virtual FunctorImpl* Clone() const = 0;  // slot 1; null when out of memory
    virtual R operator()() = 0;              // slot 2
};

// How one argument is kept: references as the referenced object's address,
// everything else as a copy of its value.
template <class T>
using StoredArg =
    std::conditional_t<std::is_lvalue_reference_v<T>,
                       std::reference_wrapper<std::remove_reference_t<T>>, std::decay_t<T>>;

template <class R, class Seq>
class Functor;

template <class ParentFunctor, class PointerToObj, class PointerToMemFn>
class MemFunHandler;

template <class R, class... Args>
class Functor<R, TypeList<Args...>> : public FunctorExecutor<unsigned int> {
    static_assert(std::is_convertible_v<R, unsigned int>, "a bound call answers a u32");
    static_assert((!std::is_rvalue_reference_v<Args> && ...),
                  "a bound call cannot keep an rvalue reference");

public:
    using ResultType = R;
    using ArgList = TypeList<Args...>;
    using Impl = FunctorImpl<R, ArgList>;

    // Room for the stored call inside the Functor: an object, a member and
    // seven pointer-sized arguments, or a few larger ones.
    static constexpr size_t kInlineSize = 96;

    // Binds (pObj->*pMemFn)(values...). Allocates nothing when the stored
    // call fits the Functor's own room; else it is allocated without
    // throwing, and when that fails the Functor holds none (IsValid is
    // false) and runs as a no-op answering 0.
    template <class PointerToObj, class PointerToMemFn, class... Values>
    Functor(PointerToObj pObj, PointerToMemFn pMemFn, Values&&... values) {
        static_assert(sizeof...(Values) == sizeof...(Args), "one value per argument");
        using Handler = MemFunHandler<Functor, PointerToObj, PointerToMemFn>;
        if constexpr (sizeof(Handler) <= kInlineSize && alignof(Handler) <= kInlineAlign)
            m_pImpl = new (m_inline) Handler(pObj, pMemFn, std::forward<Values>(values)...);
        else
            m_pImpl = new (std::nothrow) Handler(pObj, pMemFn, std::forward<Values>(values)...);
    }

    // A copy holds a heap clone of the other's call.
    Functor(const Functor& other) : m_pImpl(other.m_pImpl ? other.m_pImpl->Clone() : nullptr) {}
    Functor& operator=(const Functor& other) {
        if (this != &other) {
            Impl* pCopy = other.m_pImpl ? other.m_pImpl->Clone() : nullptr;
            Release();
            m_pImpl = pCopy;
        }
        return *this;
    }
    ~Functor() override { Release(); }

    unsigned int Execute() override {
        return m_pImpl ? static_cast<unsigned int>((*m_pImpl)()) : 0u;
    }
    bool IsValid() const { return m_pImpl != nullptr; }

private:
    static constexpr size_t kInlineAlign = alignof(std::max_align_t);

    void Release() {
        if (m_pImpl == static_cast<void*>(m_inline))
            m_pImpl->~Impl();
        else
            delete m_pImpl;
        m_pImpl = nullptr;
    }

    Impl* m_pImpl;  // owned; in m_inline or on the heap; null when its allocation failed
    alignas(kInlineAlign) unsigned char m_inline[kInlineSize];
};

template <class ParentFunctor, class PointerToObj, class PointerToMemFn>
class MemFunHandler : public ParentFunctor::Impl {
    template <class Seq>
    struct Storage;
    template <class... Args>
    struct Storage<TypeList<Args...>> {
        using type = std::tuple<StoredArg<Args>...>;
    };
    using Stored = typename Storage<typename ParentFunctor::ArgList>::type;
    using R = typename ParentFunctor::ResultType;

public:
    template <class... Values>
    MemFunHandler(PointerToObj pObj, PointerToMemFn pMemFn, Values&&... values)
        : m_pObj(pObj), m_pMemFn(pMemFn), m_args(std::forward<Values>(values)...) {}

    MemFunHandler* Clone() const override { return new (std::nothrow) MemFunHandler(*this); }

    R operator()() override {
        return std::apply([this](auto&... args) -> R { return ((*m_pObj).*m_pMemFn)(args...); },
                          m_args);
    }

private:
    MemFunHandler(const MemFunHandler&) = default;

    PointerToObj m_pObj;
    PointerToMemFn m_pMemFn;
    Stored m_args;  // one field per argument, in argument order
};

namespace functor_detail {
template <class MemFn>
struct MemberSignature;
template <class C, class R, class... Params>
struct MemberSignature<R (C::*)(Params...)> {
    using type = Functor<R, TypeList<Params...>>;
};
template <class C, class R, class... Params>
struct MemberSignature<R (C::*)(Params...) const> {
    using type = Functor<R, TypeList<Params...>>;
};
}  // namespace functor_detail

// Allocates a bound call whose argument list is the member's parameter list;
// null when either allocation fails (callers answer error 8).
template <class PointerToObj, class PointerToMemFn, class... Values>
auto NewFunctor(PointerToObj pObj, PointerToMemFn pMemFn, Values&&... values) ->
    typename functor_detail::MemberSignature<PointerToMemFn>::type* {
    using F = typename functor_detail::MemberSignature<PointerToMemFn>::type;
    F* pCall = new (std::nothrow) F(pObj, pMemFn, std::forward<Values>(values)...);
    if (pCall && !pCall->IsValid()) {
        delete pCall;
        return nullptr;
    }
    return pCall;
}
