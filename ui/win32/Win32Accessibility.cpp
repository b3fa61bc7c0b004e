/*
 * Gives an edit box an accessible description read from a label. A window subclass answers
 * WM_GETOBJECT for the client area with a COM object wrapped around the system's standard one; the
 * wrapper forwards the other IAccessible calls and answers the description itself. The label's
 * handle travels as the subclass's reference data into each new wrapper, and the caption is read
 * at every request, so a changed label needs no update here. Wrappers live by reference count,
 * apart from the subclass, which goes with the window.
 */
#include "Win32Accessibility.h"

#include <commctrl.h>
#include <oleacc.h>

#include <string>

#include "Win32Controls.h"

namespace {

// The id and the procedure together identify a subclass: setting the same pair again on an edit
// box replaces the label instead of adding a second subclass.
constexpr UINT_PTR DescriptionSubclassId = 1;

// True for the object as a whole; another number, or a VARIANT of another type, is left to the
// standard object.
bool IsSelf(const VARIANT& child)
{
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The system's accessible object of an edit box, passed through but for the description of the
// edit box itself, which is the label's caption. Late binding (IDispatch) is not offered: a
// screen reader calls IAccessible directly.
// Interfaces are named by __uuidof, the GUID written in the header: the import library of
// oleacc.dll also has a symbol IID_IAccessible, an entry thunk, which a link can take instead
// of the GUID, and every request for the interface then fails.
class DescribedEdit final : public IAccessible, public IOleWindow {
public:
    // Takes over the caller's reference to the standard object without an AddRef; the destructor
    // gives it back.
    DescribedEdit(IAccessible* standard, HWND edit, HWND label) : Standard(standard), Edit(edit), Label(label) {}
    DescribedEdit(const DescribedEdit&) = delete;
    DescribedEdit& operator=(const DescribedEdit&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // Both bases derive from IUnknown, so a cast has to pick one. COM compares objects by
        // their IUnknown pointer, which must therefore be the same at every request; IDispatch is
        // a base of IAccessible and shares that pointer.
        if (interfaceId == __uuidof(IUnknown) || interfaceId == __uuidof(IDispatch) ||
            interfaceId == __uuidof(IAccessible))
            *object = static_cast<IAccessible*>(this);
        else if (interfaceId == __uuidof(IOleWindow))
            *object = static_cast<IOleWindow*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The reference handed out belongs to the caller, who must release it.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&References)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the member is gone after "delete this".
        const LONG left = InterlockedDecrement(&References);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        *window = Edit;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
    {
        if (!IsSelf(child))
            return Standard->get_accDescription(child, description);
        // A caption "= 3,0 sek" comes back as a new BSTR that the caller frees, with S_OK. An
        // empty caption gives a null string and S_FALSE, the IAccessible answer for having no
        // description.
        const std::wstring caption = ToWide(WindowText(Label));
        *description = caption.empty() ? nullptr : SysAllocString(caption.c_str());
        return caption.empty() ? S_FALSE : S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return Standard->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return Standard->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override
    {
        return Standard->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override { return Standard->get_accName(child, name); }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
    {
        return Standard->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override { return Standard->get_accRole(child, role); }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        return Standard->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return Standard->get_accHelp(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override
    {
        return Standard->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override
    {
        return Standard->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override { return Standard->get_accFocus(focus); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override
    {
        return Standard->get_accSelection(selection);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
    {
        return Standard->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return Standard->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override
    {
        return Standard->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        return Standard->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override
    {
        return Standard->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return Standard->accDoDefaultAction(child); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return Standard->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
    {
        return Standard->put_accValue(child, value);
    }

private:
    // Private, so that the object can end only through Release and cannot be made on the stack.
    ~DescribedEdit() { Standard->Release(); }

    // Starts at 1 for the creator, which drops this reference once the object has been handed
    // over.
    LONG References = 1;
    IAccessible* Standard;
    HWND Edit;
    HWND Label;
};

// The object id travels in the low 32 bits of lParam.
bool AsksForClient(LPARAM objectId)
{
    // OBJID_CLIENT is negative, -4. In a 64-bit lParam it may come as 0x00000000FFFFFFFC or
    // sign-extended; cutting it to 32 bits first makes both equal -4.
    return static_cast<LONG>(static_cast<DWORD>(objectId)) == OBJID_CLIENT;
}

LRESULT CALLBACK DescribedEditProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclassId,
                                        DWORD_PTR label)
{
    // Requests for other parts, such as the caret or the window itself, go on to the default
    // handling.
    if (message == WM_GETOBJECT && AsksForClient(lParam)) {
        IAccessible* standard = nullptr;
        // On failure the message falls through to the default handling, and the edit box is still
        // accessible, without the description.
        if (SUCCEEDED(CreateStdAccessibleObject(edit, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&standard)))) {
            auto* described = new DescribedEdit(standard, edit, reinterpret_cast<HWND>(label));
            // LresultFromObject takes its own reference for the client. The Release after it drops
            // the creator's: on success the object lives on until the client lets go, on failure
            // it is deleted here together with the standard object.
            const LRESULT reference = LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(described));
            described->Release();
            return reference;
        }
    }
    // A subclass has to be removed before its window is gone, and this is the window's last
    // message. It is still passed on below, so the edit control can clean up too.
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(edit, DescribedEditProcedure, subclassId);
    return DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace

void DescribeByLabel(HWND edit, HWND label)
{
    SetWindowSubclass(edit, DescribedEditProcedure, DescriptionSubclassId, reinterpret_cast<DWORD_PTR>(label));
}
