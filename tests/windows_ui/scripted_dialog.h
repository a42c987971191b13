// A dialog from the program's templates that runs a test's steps on the window thread once its
// Win32 window exists, and records every message that reaches its window procedure.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/win32/win32_window.h"

#include "app/resource.h"

/// A message as the dialog's window procedure got it.
struct ReceivedMessage {
    UINT message;
    WPARAM wParam;
    friend bool operator==(const ReceivedMessage&, const ReceivedMessage&) = default;
};

class ScriptedDialog : public CDialog {
public:
    /// Posted by OnInitDialog: the window exists when it is handled.
    static constexpr UINT kRunScript = WM_APP + 100;

    explicit ScriptedDialog(UINT nTemplate = IDD_BRUSHWICK_DIALOG, CWnd* pParentWnd = nullptr)
        : CDialog(GetDialogTemplate(nTemplate), pParentWnd)
    {
    }

    /// Runs on the window thread once the window exists; the test ends the dialog from there.
    std::function<void(ScriptedDialog&)> onWindow;
    /// Runs inside OnInitDialog, before the window exists.
    std::function<void(ScriptedDialog&)> onInit;
    /// Runs for each message of the test's own (WM_APP and above) once the window procedure got it.
    std::function<void(ScriptedDialog&, UINT, WPARAM)> onMessage;
    /// Runs for each WM_TIMER.
    std::function<void(ScriptedDialog&, UINT_PTR)> onTimer;
    /// Runs for each WM_PAINT, on the paint's device context.
    std::function<void(ScriptedDialog&, CDC&)> onPaint;
    /// The commands, system commands, timers, closes, session ends and paints the window procedure got, in order.
    std::vector<ReceivedMessage> received;
    /// The icon the minimised window is dragged with.
    LayerIcon m_hDragIcon = nullptr;

    HWND Hwnd() const { return AfxGetHwnd(this); }
    HWND ControlHwnd(int nID) const { return AfxGetHwnd(GetDlgItem(nID)); }

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        if (onInit)
            onInit(*this);
        PostMessage(kRunScript);
        return TRUE;
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kRunScript) {
            if (onWindow)
                onWindow(*this);
            return 0;
        }
        if (message == WM_COMMAND || message == WM_SYSCOMMAND || message == WM_TIMER || message == WM_CLOSE ||
            message == WM_ENDSESSION || message == WM_PAINT || message >= WM_APP)
            received.push_back({message, wParam});
        if (message >= WM_APP && onMessage) {
            onMessage(*this, message, wParam);
            return 0;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }

    void OnTimer(UINT_PTR nIDEvent) override
    {
        if (onTimer)
            onTimer(*this, nIDEvent);
    }

    void OnPaint() override
    {
        CPaintDC dc(this);
        if (onPaint)
            onPaint(*this, dc);
    }

    LayerIcon OnQueryDragIcon() override { return m_hDragIcon; }
};
