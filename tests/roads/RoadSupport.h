// The library loaded as the host loads it: libConductor.so by dlopen from a
// folder, its exports looked up by name, the root object made through the
// factory's creator. Plus access to the stand-ins that the library loaded.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CmdPack/SimControl.h"
#include "CodeLog/CodeLogControl.h"
#include "FilterBlob.h"
#include "DURuzAdovu/DURuzAdovuControl.h"
#include "IConductor.h"
#include "JsonRelay/JsonRelayControl.h"
#include "TestSupport.h"
#include "histlog/HistLogControl.h"

namespace road {

typedef int (*PFN_RODezidStartCalls)(int* pLastArg);
typedef void (*PFN_RODezidReset)();

// An export of a module file in `folder`, loaded (or found loaded) by path.
template <class F>
F ExportOf(const std::string& folder, const char* file, const char* name) {
    void* h = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

class Library {
public:
    explicit Library(const std::string& folder = testing_support::BinFolder()) : folder_(folder) {
        handle_ = dlopen((folder + "/libConductor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        create = reinterpret_cast<PFN_QMCreateObject>(dlsym(handle_, "QMCreateObject"));
        canUnloadNow = reinterpret_cast<PFN_QMCanUnloadNow>(dlsym(handle_, "QMCanUnloadNow"));
        refreshDisk = reinterpret_cast<PFN_RefreshDisk>(dlsym(handle_, "RefreshDisk"));
    }
    // The library stays loaded: the process may still run its stand-ins.
    ~Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return handle_ && create && canUnloadNow && refreshDisk; }
    void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

    // The creator as the GUI gets it; null when the factory refuses.
    CQmBaseCreator<IConductor>* Creator() const {
        void* out = nullptr;
        if (create(QM_FACTORY_VERSION, CONDUCTOR_OBJECT_ID, &out) != 0) return nullptr;
        return dynamic_cast<CQmBaseCreator<IConductor>*>(static_cast<IQmCreator*>(out));
    }
    // A new root object; the creator reference used for it is released.
    IConductor* NewRoot() const {
        CQmBaseCreator<IConductor>* creator = Creator();
        if (!creator) return nullptr;
        IConductor* root = creator->CreateObject();
        creator->Release();
        return root;
    }

    // The stand-ins that this copy of the library loads from its folder.
    ISimControl* Sim() const {
        auto fn = ExportOf<PFN_CmdPackControl>(folder_, "CmdPack.so", "CmdPackControl");
        return fn ? fn() : nullptr;
    }
    ICodeLogControl* Log() const {
        auto fn = ExportOf<PFN_CodeLogControl>(folder_, "CodeLog.so", "CodeLogControl");
        return fn ? fn() : nullptr;
    }
    std::vector<std::string> History() const {
        auto fn = ExportOf<PFN_HistLogLines>(folder_, "histlog.so", "HistLogLines");
        return fn ? fn() : std::vector<std::string>();
    }
    void ClearHistory() const {
        if (auto fn = ExportOf<PFN_HistLogClear>(folder_, "histlog.so", "HistLogClear")) fn();
    }
    // Calls of the agent restarter's "Start", with the last argument.
    int AgentStarts(int* pLastArg = nullptr) const {
        auto fn = ExportOf<PFN_RODezidStartCalls>(folder_, "RODezid.so", "RODezidStartCalls");
        return fn ? fn(pLastArg) : -1;
    }
    void ResetAgent() const {
        if (auto fn = ExportOf<PFN_RODezidReset>(folder_, "RODezid.so", "RODezidReset")) fn();
    }
    // The task-description converter's stand-in.
    IJsonRelayControl* Relay() const {
        auto fn = ExportOf<PFN_JsonRelayControl>(folder_, "JsonRelay.so", "JsonRelayControl");
        return fn ? fn() : nullptr;
    }
    // The network-drive library's stand-in, whose "InstallDriver" a test scripts.
    IDURuzAdovuControl* NetworkDrives() const {
        auto fn = ExportOf<PFN_DURuzAdovuControl>(folder_, "DURuzAdovu.so", "DURuzAdovuControl");
        return fn ? fn() : nullptr;
    }

    PFN_QMCreateObject create = nullptr;
    PFN_QMCanUnloadNow canUnloadNow = nullptr;
    PFN_RefreshDisk refreshDisk = nullptr;

private:
    std::string folder_;
    void* handle_ = nullptr;
};

// The library of the bin folder, loaded once for the suite.
inline Library& Installed() {
    static Library lib;
    return lib;
}

// The object-type id of an interface; 0 for one that has none of its own
// (IUICommon), whose fixture names the id itself.
template <class I>
constexpr DWORD TypeIdOf() {
    if constexpr (requires { I::kTypeId; })
        return I::kTypeId;
    else
        return 0;
}

// An item filter blob (FilterBlob.h) naming the given items, counted in
// its header.
inline std::vector<uint8_t> FilterItemBlob(const std::vector<std::u16string>& names) {
    const DWORD cb = QM_FILTER_HEADER_SIZE + DWORD(names.size()) * QM_FILTER_ITEM_SIZE;
    std::vector<uint8_t> blob(cb, 0);
    const DWORD head[4] = {QM_FILTER_MAGIC, QM_FILTER_HEADER_SIZE, cb, DWORD(names.size())};
    std::memcpy(blob.data(), head, sizeof head);
    for (size_t i = 0; i < names.size(); ++i)
        std::memcpy(blob.data() + QM_FILTER_HEADER_SIZE + i * QM_FILTER_ITEM_SIZE +
                        QM_FILTER_ITEM_NAME_AT,
                    names[i].c_str(), names[i].size() * 2);
    return blob;
}

// A fixture of one feature object: the simulated back end reset, a started
// root, the object of interface I made through it (of ObjectTypeId()), and
// the journal cleared. Everything is released in turn after the test, and
// the library must then be ready to unload.
template <class I>
class ObjectRoad : public ::testing::Test {
protected:
    virtual DWORD ObjectTypeId() const { return TypeIdOf<I>(); }

    void SetUp() override {
        ASSERT_TRUE(Installed().Loaded());
        sim_ = Installed().Sim();
        ASSERT_NE(sim_, nullptr);
        sim_->Reset();
        root_ = Installed().NewRoot();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(ObjectTypeId(), &out), 0u);
        obj_ = static_cast<I*>(out);
        ASSERT_NE(obj_, nullptr);
        sim_->ClearJournal();
    }
    void TearDown() override {
        if (obj_) {
            obj_->WaitForAllThreadExit();
            obj_->Release();
        }
        if (root_) {
            root_->Uninit();
            root_->Release();
        }
        EXPECT_TRUE(Installed().canUnloadNow());
        if (sim_) sim_->Reset();
    }

    // Another object of the root, of interface J (J::kTypeId), and its end.
    template <class J>
    J* Make() {
        void* out = nullptr;
        EXPECT_EQ(root_->CreateObject(J::kTypeId, &out), 0u);
        return static_cast<J*>(out);
    }
    template <class J>
    static void Drop(J* p) {
        p->WaitForAllThreadExit();
        p->Release();
    }

    ISimControl* sim_ = nullptr;
    IConductor* root_ = nullptr;
    I* obj_ = nullptr;
};

}  // namespace road
