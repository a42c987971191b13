// CArray and CStringArray: growable arrays with the framework's index-based interface.
#pragma once

#include <vector>

#include "platform/cstring.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
    BOOL IsEmpty() const { return m_items.empty(); }
    /// Appends an element and returns its index.
    INT_PTR Add(ARG_TYPE newElement)
    {
        m_items.push_back(newElement);
        return GetSize() - 1;
    }
    const TYPE& GetAt(INT_PTR nIndex) const { return m_items[static_cast<size_t>(nIndex)]; }
    TYPE& ElementAt(INT_PTR nIndex) { return m_items[static_cast<size_t>(nIndex)]; }
    const TYPE& operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
    TYPE& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }
    /// Removes every slot and releases the storage; elements that are pointers are not deleted.
    void RemoveAll() { std::vector<TYPE>().swap(m_items); }

private:
    std::vector<TYPE> m_items;
};

using CStringArray = CArray<CString, const CString&>;
