#pragma once

// Stand-ins for the parts of Windows that are told a state no program can read back (the taskbar's
// progress, accessibility's annotations), and that Wine does not keep: registered for the test's
// process under the part's class, each is what the program's CoCreateInstance of it gets, and
// records what it is told. Windows only.
#include <windows.h>
#include <objbase.h>

#include <stdexcept>

namespace vanteo::test {

// COM's interfaces have no virtual destructor: their objects end through Release, not delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
/// A COM object of the test's, which the test owns: COM's count is not its lifetime.
template <typename Interface>
class Unowned : public Interface {
public:
    explicit Unowned(const IID& id) : id_(id) {}
    // After the interface's own entries, which are all that COM's callers read.
    virtual ~Unowned() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        *out = id == __uuidof(IUnknown) || id == id_ ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

private:
    IID id_;
};
#pragma GCC diagnostic pop

/// Makes `object` what CoCreateInstance of the class `id` gives this thread, for as long as this lives.
class StandIn {
public:
    StandIn(const CLSID& id, IUnknown& object) : factory_(object) {
        if (FAILED(CoRegisterClassObject(id, &factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_)))
            throw std::runtime_error("cannot register a stand-in for a part of Windows");
    }
    ~StandIn() { CoRevokeClassObject(cookie_); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

private:
    class Factory : public Unowned<IClassFactory> {
    public:
        explicit Factory(IUnknown& object) : Unowned(__uuidof(IClassFactory)), object_(object) {}
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
            if (outer) return CLASS_E_NOAGGREGATION;
            return object_.QueryInterface(id, out);
        }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    private:
        IUnknown& object_;
    };

    Factory factory_;
    DWORD cookie_ = 0;
};

}  // namespace vanteo::test
