// Names that screen readers say for controls whose own text does not tell what they are for (a
// box by the label beside it and the mode of its group, a "选择" button by what it chooses, the
// bar). Such a control answers the screen reader's request for its accessible object
// (WM_GETOBJECT) with the system's own object for it, of which only the name is replaced; UI
// Automation reads the same object. The labels, the radio boxes and the group boxes are read by
// their own text.

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <map>
#include <memory>
#include <new>
#include <string>

#include "wide_text.h"
#include "window_impl.h"

namespace platform::detail {

namespace {

// The system's accessible object of a control, with another name. Everything else is asked of
// the system's object.
class NamedAccessible final : public IAccessible {
 public:
  NamedAccessible(IAccessible* standard, const std::wstring& name)
      : standard_(standard), name_(name) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    // Other interfaces of the system's object (IEnumVARIANT, IOleWindow) come from it.
    return standard_->QueryInterface(id, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return standard_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return standard_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return standard_->GetIDsOfNames(id, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* wrong) override {
    return standard_->Invoke(member, id, locale, flags, parameters, result, exception, wrong);
  }

  // IAccessible: the name of the control itself is ours.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return standard_->get_accName(child, name);
    *name = ::SysAllocString(name_.c_str());
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return standard_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return standard_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return standard_->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return standard_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return standard_->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return standard_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return standard_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return standard_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return standard_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return standard_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return standard_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return standard_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return standard_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return standard_->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    return standard_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return standard_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return standard_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return standard_->accDoDefaultAction(child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return standard_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return standard_->put_accValue(child, value);
  }

 private:
  ~NamedAccessible() { (void)standard_->Release(); }  // the count left, of no use

  IAccessible* standard_;  // one reference, ours
  std::wstring name_;
  ULONG count_ = 1;
};

// The names given, by control, for as long as the window lives.
std::map<HWND, std::unique_ptr<std::wstring>>& Names() {
  static std::map<HWND, std::unique_ptr<std::wstring>> names;
  return names;
}

constexpr UINT_PTR kNamedId = 1;  // beside the subclasses that draw and filter

LRESULT CALLBACK NamedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                           DWORD_PTR data) {
  if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
    void* made = nullptr;
    if (SUCCEEDED(
            ::CreateStdAccessibleObject(window, OBJID_CLIENT, __uuidof(IAccessible), &made))) {
      auto* standard = static_cast<IAccessible*>(made);
      auto* named = new (std::nothrow)
          NamedAccessible(standard, *reinterpret_cast<const std::wstring*>(data));
      if (named == nullptr) {
        (void)standard->Release();  // no memory: the system answers with its own object
      } else {
        const LRESULT result = ::LresultFromObject(__uuidof(IAccessible), wParam, named);
        (void)named->Release();  // the result holds its own reference
        return result;
      }
    }
  }
  if (message == WM_NCDESTROY) (void)::RemoveWindowSubclass(window, NamedProc, id);
  return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

void SetSpokenName(HWND window, std::string_view name) {
  auto& names = Names();
  auto& held = names[window];
  held = std::make_unique<std::wstring>(common::Widen(name));
  (void)::SetWindowSubclass(window, NamedProc, kNamedId, reinterpret_cast<DWORD_PTR>(held.get()));
}

void ForgetSpokenNames() {
  for (const auto& [window, name] : Names()) {
    if (::IsWindow(window)) (void)::RemoveWindowSubclass(window, NamedProc, kNamedId);
  }
  Names().clear();
}

}  // namespace platform::detail
