#pragma once

// Small COM helpers: an owning pointer and callback objects for the WebView2
// handler interfaces.
#include <atomic>
#include <functional>
#include <utility>

#include "shell/webview2/webview2_com.h"

namespace kelmora::shell::webview2 {

// Owns one reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes a reference the caller already holds.
  static ComPtr adopt(T* ptr) {
    ComPtr owned;
    owned.ptr_ = ptr;
    return owned;
  }
  // Adds a reference of its own.
  static ComPtr share(T* ptr) {
    if (ptr) ptr->AddRef();
    return adopt(ptr);
  }

  void reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T** out() {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUnknown for our own COM objects: one reference when made, deleted with the
// last Release; QueryInterface answers IUnknown and the interfaces for which
// Derived::answers(iid) is true, all as `Interface`.
template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, kIidUnknown) || Derived::answers(iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// One handler interface whose Invoke calls a function.
template <class Interface, const GUID& Iid, class... Args>
class Handler final : public ComObject<Handler<Interface, Iid, Args...>, Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(Function function) {
    return ComPtr<Interface>::adopt(new Handler(std::move(function)));
  }
  static bool answers(REFIID iid) { return IsEqualGUID(iid, Iid); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  explicit Handler(Function function) : function_(std::move(function)) {}

  Function function_;
};

#pragma GCC diagnostic pop

using EnvironmentCompletedHandler =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, kIidEnvironmentCompleted, HRESULT,
            ICoreWebView2Environment*>;
using ControllerCompletedHandler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                           kIidControllerCompleted, HRESULT, ICoreWebView2Controller*>;
using AddScriptCompletedHandler =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, kIidAddScriptCompleted, HRESULT, LPCWSTR>;
using WebMessageReceivedHandler = Handler<ICoreWebView2WebMessageReceivedEventHandler, kIidWebMessageReceived,
                                          ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequestedHandler = Handler<ICoreWebView2WebResourceRequestedEventHandler, kIidWebResourceRequested,
                                            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStartingHandler = Handler<ICoreWebView2NavigationStartingEventHandler, kIidNavigationStarting,
                                          ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequestedHandler = Handler<ICoreWebView2NewWindowRequestedEventHandler, kIidNewWindowRequested,
                                          ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailedHandler = Handler<ICoreWebView2ProcessFailedEventHandler, kIidProcessFailed, ICoreWebView2*,
                                     ICoreWebView2ProcessFailedEventArgs*>;

// A string the WebView2 API allocated, freed with CoTaskMemFree.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  LPWSTR* out() { return &text_; }
  const wchar_t* get() const { return text_ ? text_ : L""; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace kelmora::shell::webview2
