// CArray and CStringArray: growable arrays with the framework's index-based interface.
#pragma once

#include <memory>
#include <vector>

#include "platform/cstring.h"

// A copy shares its elements with the array it was made from until either is changed: every folder
// entry of a configuration holds the masks above it, and a million masks under forty PATH lines must
// cost one million masks, not forty.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    INT_PTR GetSize() const { return m_pItems ? static_cast<INT_PTR>(m_pItems->size()) : 0; }
    BOOL IsEmpty() const { return GetSize() == 0; }
    /// Appends an element and returns its index.
    INT_PTR Add(ARG_TYPE newElement)
    {
        Own().push_back(newElement);
        return GetSize() - 1;
    }
    const TYPE& GetAt(INT_PTR nIndex) const { return (*m_pItems)[static_cast<size_t>(nIndex)]; }
    void SetAt(INT_PTR nIndex, ARG_TYPE newElement) { ElementAt(nIndex) = newElement; }
    /// The element itself, to change; a reference kept past a later copy of the array would change
    /// the copy too, so take it for the change at hand only.
    TYPE& ElementAt(INT_PTR nIndex) { return Own()[static_cast<size_t>(nIndex)]; }
    // Reading only, on a const array or not: a read never copies elements that are shared.
    const TYPE& operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
    /// Removes every slot and releases the storage; elements that are pointers are not deleted.
    void RemoveAll() { m_pItems.reset(); }

private:
    // The elements, copied first when another array shares them.
    std::vector<TYPE>& Own()
    {
        if (!m_pItems)
            m_pItems = std::make_shared<std::vector<TYPE>>();
        else if (m_pItems.use_count() > 1)
            m_pItems = std::make_shared<std::vector<TYPE>>(*m_pItems);
        return *m_pItems;
    }

    std::shared_ptr<std::vector<TYPE>> m_pItems;
};

using CStringArray = CArray<CString, const CString&>;
