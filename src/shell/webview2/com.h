#pragma once
// Event and completion handlers for the web view: small COM objects that forward Invoke to a
// function (MinGW's WRL has no Callback).

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace zuvo::webview {

// One handler object for `Interface` (identified by `iid`, since MIDL_INTERFACE gives MinGW
// no __uuidof): Invoke calls `function`. Reference-counted; the web view holds it as long as
// it needs it.
template <typename Interface, const IID& iid, typename Method = decltype(&Interface::Invoke)>
class Handler;

template <typename Interface, const IID& iid, typename... Args>
class Handler<Interface, iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  explicit Handler(Function function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    return function_ ? function_(args...) : S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
  Function function_;
};

// A new handler, owned by the returned pointer.
template <typename Interface, const IID& iid>
Microsoft::WRL::ComPtr<Interface> handler(typename Handler<Interface, iid>::Function function) {
  Microsoft::WRL::ComPtr<Interface> owned;
  owned.Attach(new Handler<Interface, iid>(std::move(function)));
  return owned;
}

}  // namespace zuvo::webview
