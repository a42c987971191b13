// Drawing shapes: rectangles, icons, stock brushes and device contexts.
#pragma once

#include <memory>

#include "platform/cstring.h"

class CWnd;

struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    void OffsetRect(int dx, int dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    friend bool operator==(const CRect&, const CRect&) = default;
};

/// An application icon in every size it comes in; null when there is none.
using HICON = const struct IconResource*;

/// The icon resource nID, or null.
HICON AfxLoadIcon(UINT nID);

// Stock brushes and background modes, with their documented values.
constexpr int LTGRAY_BRUSH = 1;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_TOP = 0x0000;

/// A solid brush; only stock brushes are used.
class CBrush {
public:
    explicit CBrush(uint32_t rgb) : m_rgb(rgb) {}
    /// The stock brush nIndex (LTGRAY_BRUSH), or null.
    static CBrush* FromStock(int nIndex);
    uint32_t m_rgb;
};

int GetSystemMetrics(int nIndex);

/// A device context: what draws on a window's client area.
class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // Virtual, so that a test can record what is drawn.
    virtual void FillRect(const CRect* lpRect, CBrush* pBrush);
    virtual int SetBkMode(int nBkMode);
    /// Draws text in the rectangle: format 0 is left and top aligned, cut at the rectangle's edges,
    /// line breaks honoured, "&" a mnemonic prefix ("&&" shows one).
    virtual int DrawText(const CString& str, CRect* lpRect, UINT nFormat);
    virtual BOOL DrawIcon(int x, int y, HICON hIcon);

    /// The window system's drawing state: the platform layer's own, never the program's.
    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

/// The device context of a paint: valid inside a window's WM_PAINT handling only.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
};
