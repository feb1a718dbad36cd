// Names that screen readers say for controls whose own text does not tell what they are for (a
// box by the label beside it and the mode of its group, a "选择" button by what it chooses).
// The system's accessible object of each standard control is kept, and only its name is
// annotated (the accessibility framework's direct annotation, which its UI Automation side reads
// too); the labels, the radio boxes and the group boxes are read by their own text.

#include <windows.h>

#include <initguid.h>
#include <oleacc.h>

#include <vector>

#include "wide_text.h"
#include "window_impl.h"

namespace platform::detail {

namespace {

struct Annotations {
  IAccPropServices* services = nullptr;
  std::vector<HWND> named;
};

Annotations& Current() {
  static Annotations annotations;
  return annotations;
}

IAccPropServices* Services() {
  Annotations& annotations = Current();
  if (annotations.services == nullptr) {
    void* made = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IAccPropServices, &made))) {
      annotations.services = static_cast<IAccPropServices*>(made);
    }
  }
  return annotations.services;
}

}  // namespace

void SetSpokenName(HWND window, std::string_view name) {
  IAccPropServices* services = Services();
  if (services == nullptr) return;  // no screen reader support on this system: nothing to say
  std::wstring wide = common::Widen(name);
  if (SUCCEEDED(services->SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                         PROPID_ACC_NAME, wide.c_str()))) {
    Current().named.push_back(window);
  }
}

void ForgetSpokenNames() {
  Annotations& annotations = Current();
  if (annotations.services != nullptr) {
    MSAAPROPID name = PROPID_ACC_NAME;
    for (HWND window : annotations.named) {
      // The annotation goes with the window in any case; this frees it at once.
      (void)annotations.services->ClearHwndProps(window, static_cast<DWORD>(OBJID_CLIENT),
                                                 CHILDID_SELF, &name, 1);
    }
    (void)annotations.services->Release();  // the count left, of no use
  }
  annotations = {};
}

}  // namespace platform::detail
