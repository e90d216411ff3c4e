/*
 * Turns off the web view's browser features setting by setting, asking for each newer settings
 * interface and skipping those the installed runtime lacks, and filters context-menu items by
 * name.
 */
#include "shell/webview2/view_settings.h"

#include <wrl/client.h>

#include <string_view>

namespace zuvo::webview {

using Microsoft::WRL::ComPtr;

void applyViewSettings(ICoreWebView2Settings* settings) {
  // These three belong to the base settings interface, so they apply on every runtime version.
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  // F5 and Ctrl+R would reload the pages in the middle of a payment; Ctrl+P, Ctrl+S, Ctrl+F,
  // Alt+Left and the like belong to a browser, not to a launcher.
  ComPtr<ICoreWebView2Settings3> settings3;
  // A failed QueryInterface leaves that group at the runtime's defaults; nothing is reported.
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                         reinterpret_cast<void**>(settings3.GetAddressOf())))) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  ComPtr<ICoreWebView2Settings4> settings4;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4,
                                         reinterpret_cast<void**>(settings4.GetAddressOf())))) {
    settings4->put_IsPasswordAutosaveEnabled(FALSE);
    settings4->put_IsGeneralAutofillEnabled(FALSE);
  }
  ComPtr<ICoreWebView2Settings5> settings5;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5,
                                         reinterpret_cast<void**>(settings5.GetAddressOf())))) {
    settings5->put_IsPinchZoomEnabled(FALSE);
  }
  ComPtr<ICoreWebView2Settings6> settings6;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6,
                                         reinterpret_cast<void**>(settings6.GetAddressOf())))) {
    settings6->put_IsSwipeNavigationEnabled(FALSE);
  }
}

bool keepsContextMenuItem(const wchar_t* name) {
  // A null name is not kept, so an item without one is removed.
  if (!name) return false;
  std::wstring_view item = name;
  // Names compare exactly: "Copy" or "copy-link" would be removed.
  return item == L"cut" || item == L"copy" || item == L"paste";
}

}  // namespace zuvo::webview
