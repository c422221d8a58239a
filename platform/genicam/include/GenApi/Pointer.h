// Checked interface pointers: built from any node or interface pointer by a
// dynamic cast, empty when the node lacks the interface; using an empty one
// throws LogicalErrorException "NULL pointer dereferenced".
#pragma once

#include <cstddef>

#include "GenApi/Interfaces.h"

namespace GenApi {

// Holds a plain pointer and owns nothing: copying or destroying a CPointer leaves the object
// alone, so the object has to outlive each CPointer that names it. B is the type a raw pointer
// arrives as, and CNodeMapPtr sets it to INodeMap.
template <class T, class B = IBase>
class CPointer {
public:
    CPointer() noexcept = default;
    CPointer(B* pB) : m_pT(pB ? dynamic_cast<T*>(pB) : nullptr) {}
    CPointer(std::nullptr_t) noexcept {}
    // Casts again from the other pointer's interface, so a CNodePtr can become a CIntegerPtr. It
    // reads the source through Get(), which does not throw, and an empty source gives an empty
    // result.
    template <class T2, class B2>
    CPointer(const CPointer<T2, B2>& other) : m_pT(other.IsValid() ? dynamic_cast<T*>(other.Get()) : nullptr) {}

    CPointer& operator=(B* pB) {
        m_pT = pB ? dynamic_cast<T*>(pB) : nullptr;
        return *this;
    }

    bool IsValid() const noexcept { return m_pT != nullptr; }
    explicit operator bool() const noexcept { return m_pT != nullptr; }
    // The raw pointer, empty or not.
    T* Get() const noexcept { return m_pT; }
    void Release() noexcept { m_pT = nullptr; }

    // The implicit conversion is checked too: handing an empty CPointer to a function that takes a
    // T* throws at the call. Code that wants to pass null along has to use Get().
    operator T*() const { return Checked(); }
    T& operator*() const { return *Checked(); }
    T* operator->() const { return Checked(); }

    friend bool operator==(const CPointer& p, std::nullptr_t) noexcept { return p.m_pT == nullptr; }
    friend bool operator!=(const CPointer& p, std::nullptr_t) noexcept { return p.m_pT != nullptr; }
    friend bool operator==(const CPointer& a, const CPointer& b) noexcept { return a.m_pT == b.m_pT; }
    friend bool operator!=(const CPointer& a, const CPointer& b) noexcept { return a.m_pT != b.m_pT; }

private:
    T* Checked() const {
        if (!m_pT) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        return m_pT;
    }

    T* m_pT = nullptr;
};

using CBasePtr = CPointer<IBase>;
using CNodePtr = CPointer<INode>;
using CValuePtr = CPointer<IValue>;
using CIntegerPtr = CPointer<IInteger>;
using CFloatPtr = CPointer<IFloat>;
using CBooleanPtr = CPointer<IBoolean>;
using CStringPtr = CPointer<IString>;
using CCommandPtr = CPointer<ICommand>;
using CRegisterPtr = CPointer<IRegister>;
using CEnumerationPtr = CPointer<IEnumeration>;
using CEnumEntryPtr = CPointer<IEnumEntry>;
using CCategoryPtr = CPointer<ICategory>;
using CSelectorPtr = CPointer<ISelector>;
using CPortPtr = CPointer<IPort>;
using CNodeMapPtr = CPointer<INodeMap, INodeMap>;

}  // namespace GenApi
