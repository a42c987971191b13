// The items of a window menu, shared by the window implementations.
#pragma once

#include <vector>

#include "platform/window.h"

struct CMenu::Impl {
    struct Item {
        UINT nID;  // 0 for a separator
        CString strText;
    };
    std::vector<Item> items;
};
