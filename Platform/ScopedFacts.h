// Keeps a store of machine facts as it was at construction and puts it back
// at the end of the scope; for tests. Get and Set are the store's own
// functions for the whole store.
#pragma once

template <class Facts, Facts (*Get)(), void (*Set)(const Facts&)>
class ScopedFacts {
public:
    ScopedFacts() : m_saved(Get()) {}
    // Keeps the store, then replaces it with `facts` for the scope.
    explicit ScopedFacts(const Facts& facts) : ScopedFacts() { Set(facts); }
    ~ScopedFacts() { Set(m_saved); }
    ScopedFacts(const ScopedFacts&) = delete;
    ScopedFacts& operator=(const ScopedFacts&) = delete;

private:
    Facts m_saved;
};
