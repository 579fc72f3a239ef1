// Wiping memory that held a secret (a password, an account): a write the
// compiler may not leave out because the memory is not read again.
#pragma once

#include <cstddef>

// Sets cb bytes at p to zero; null or 0 bytes: nothing.
void SecureZeroMemory(void* p, size_t cb);

// Zeroes a record of secrets at the end of its scope.
template <class T>
class ScopedWipe {
public:
    explicit ScopedWipe(T& record) : m_record(record) {}
    ~ScopedWipe() { SecureZeroMemory(&m_record, sizeof m_record); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    T& m_record;
};
