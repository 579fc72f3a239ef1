// CScopedObject: a feature object that lives in the scope of the code that
// makes it, as the library's temporary helpers do (a scheduled-task manager
// made for one call): constructed on the stack and destroyed by its scope.
// Nobody else holds a reference to it, so it queues no call that could
// outlive it; a Release that drops the last reference leaves the object to
// its scope rather than deleting it.
#pragma once

template <class C>
class CScopedObject final : public C {
public:
    CScopedObject() = default;
    using C::C;
    ~CScopedObject() override = default;

    DWORD Release() override {
        this->ReleaseReference();
        return 0;
    }

    CScopedObject(const CScopedObject&) = delete;
    CScopedObject& operator=(const CScopedObject&) = delete;
};
