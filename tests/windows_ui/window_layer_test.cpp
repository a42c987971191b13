// The Win32 window layer on real windows under the null display driver: the program's templates as
// Win32 builds them, text at the UTF-16 edge, posted messages, timers, focus, keys, the window menu,
// painting, the minimised window and owned dialogs.
#include <thread>

#include "scripted_dialog.h"

namespace {

// The buffer starts empty and holds 63 characters and a terminator; a longer class name comes back
// cut, which is ample for the "Button", "Edit" and "Static" it is compared with.
std::wstring ClassOf(HWND hWnd)
{
    wchar_t name[64] = L"";
    GetClassNameW(hWnd, name, 64);
    return name;
}

std::wstring TextOf(HWND hWnd)
{
    // One character more than the reported length, because GetWindowTextW counts the terminator in
    // the size it is given. The length can be an overestimate, so the string is then cut to the
    // count actually copied. Sizing by the window keeps the case of over 2000 characters whole.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hWnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hWnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A window's rectangle relative to its dialog's client area.
RECT PlaceInDialog(HWND hControl)
{
    RECT rect{};
    GetWindowRect(hControl, &rect);
    // The rectangle is passed as its two corner points, hence the count of 2. The controls are
    // direct children of the dialog, so the parent's client area is the dialog's.
    MapWindowPoints(HWND_DESKTOP, GetParent(hControl), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// What Win32 makes of a dialog-unit position and size with the dialog's own base units, each
// mapped on its own as the template's numbers are.
RECT ExpectedPlace(const DialogControl& control, SIZE units)
{
    // MulDiv rounds to the nearest pixel, so position and size must be rounded apart and then
    // added. With a base unit 6 wide, x = 7 gives 10.5, rounded to 11, and a width of 7 gives 11
    // too, so the right edge is 22; mapping the edge 14 in one step would give 21.
    const int x = MulDiv(control.x, units.cx, 4);
    const int y = MulDiv(control.y, units.cy, 8);
    return {x, y, x + MulDiv(control.cx, units.cx, 4), y + MulDiv(control.cy, units.cy, 8)};
}

// The check box has no window class of its own: Win32 makes it a "Button" told apart by style, as
// it makes the icon a "Static". The switch has no default, so a compiler that warns about
// unhandled enumerators can point at a new kind.
const wchar_t* ExpectedClass(DialogControl::Kind kind)
{
    switch (kind) {
    case DialogControl::PushButton:
    case DialogControl::DefPushButton:
    case DialogControl::CheckBox:
        return L"Button";
    case DialogControl::Edit:
        return L"Edit";
    case DialogControl::Static:
    case DialogControl::Icon:
        break;
    }
    return L"Static";
}

// Only the style bits that tell a kind from the plain form of its class. The plain push button,
// edit box and static text have none, so 0 adds nothing to the comparison.
DWORD ExpectedKindStyle(DialogControl::Kind kind)
{
    switch (kind) {
    case DialogControl::DefPushButton:
        return BS_DEFPUSHBUTTON;
    case DialogControl::CheckBox:
        return BS_AUTOCHECKBOX;
    case DialogControl::Icon:
        return SS_ICON;
    case DialogControl::PushButton:
    case DialogControl::Edit:
    case DialogControl::Static:
        break;
    }
    return 0;
}

// Ends with IDOK so that a test can tell its own end from IDCANCEL, the result expected of a close
// request or Escape.
void EndFromWindow(ScriptedDialog& dialog)
{
    dialog.EndDialog(IDOK);
}

class DialogTemplateTest : public ::testing::TestWithParam<UINT> {};

// The checks run inside onWindow because the window and its children exist only while DoModal
// runs. The template table is the expectation and Win32's own answers are the result.
TEST_P(DialogTemplateTest, WindowHasTheTablesControlsStylesPlacesAndFont)
{
    const DialogTemplate& table = GetDialogTemplate(GetParam());
    ScriptedDialog dialog(GetParam());
    dialog.onWindow = [&](ScriptedDialog& dlg) {
        const HWND hDialog = dlg.Hwnd();
        ASSERT_NE(hDialog, nullptr);
        EXPECT_EQ(TextOf(hDialog), WidenText(table.pszCaption));
        const auto nStyle = static_cast<DWORD>(GetWindowLongW(hDialog, GWL_STYLE));
        // Asks only that the table's bits are all present, since Win32 may add others. The
        // minimise box is then compared both ways, because an extra one would pass this check.
        EXPECT_EQ(nStyle & table.nStyle, table.nStyle);
        EXPECT_EQ(nStyle & WS_MINIMIZEBOX, table.nStyle & WS_MINIMIZEBOX);
        // The dialog's base units, as Win32 took them from the template's font.
        RECT unit{0, 0, 4, 8};
        // A rectangle of 4 by 8 dialog units is exactly one base unit each way, so after mapping
        // its right and bottom are the base units in pixels.
        MapDialogRect(hDialog, &unit);
        const SIZE units{unit.right, unit.bottom};
        RECT client{};
        GetClientRect(hDialog, &client);
        // The template's size is that of the client area; caption and frame come on top of it, so
        // the window rectangle would not match.
        EXPECT_EQ(client.right, MulDiv(table.cx, units.cx, 4));
        EXPECT_EQ(client.bottom, MulDiv(table.cy, units.cy, 8));
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HGDIOBJ>(::SendMessageW(hDialog, WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
        HDC hScreen = GetDC(nullptr);
        // The height is negative because it gives the character height without internal leading,
        // as a point size does. For 8 points at 96 dots per inch, 8 * 96 / 72 is 10.67, so
        // lfHeight is -11.
        EXPECT_EQ(font.lfHeight, -MulDiv(8, GetDeviceCaps(hScreen, LOGPIXELSY), 72));
        ReleaseDC(nullptr, hScreen);
        // The controls in template order, which is the order Win32 keeps its children in.
        HWND hControl = GetWindow(hDialog, GW_CHILD);
        // The table index and the sibling chain advance together, so a missing or reordered
        // control shows up at its own position. After the last entry hControl must be null, which
        // the check behind the loop uses to catch surplus children.
        for (int i = 0; i < table.nControls; ++i, hControl = GetWindow(hControl, GW_HWNDNEXT)) {
            const DialogControl& control = table.pControls[i];
            // Adds the control's text to every failure in this round; without it a failed
            // comparison would not say which control it was about.
            SCOPED_TRACE(control.pszText);
            ASSERT_NE(hControl, nullptr);
            // Control identifiers may be kept in 16 bits, so an identifier of -1 can come back as
            // 65535. The cast to short turns it into -1 again.
            EXPECT_EQ(static_cast<short>(GetDlgCtrlID(hControl)), control.nID);
            EXPECT_EQ(ClassOf(hControl), ExpectedClass(control.kind));
            auto nControlStyle = static_cast<DWORD>(GetWindowLongW(hControl, GWL_STYLE));
            // A 3-D dialog draws a bordered edit box with a sunken edge instead of the flat border.
            if (GetWindowLongW(hControl, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)
                nControlStyle |= WS_BORDER;
            // The focused push button is the default one for as long as it has the focus; the
            // dialog's own default stays the one the template named.
            if (control.kind == DialogControl::DefPushButton) {
                // The answer carries the identifier in its low word and DC_HASDEFID in its high
                // word, so both have to match.
                EXPECT_EQ(::SendMessageW(hDialog, DM_GETDEFID, 0, 0), MAKELRESULT(control.nID, DC_HASDEFID));
            }
            // Kind and table styles are joined with what each control must have as a visible
            // child. As with the dialog, bits beyond these are allowed.
            const DWORD nExpected = WS_CHILD | WS_VISIBLE | control.nStyle | (ExpectedKindStyle(control.kind) & ~BS_DEFPUSHBUTTON);
            EXPECT_EQ(nControlStyle & nExpected, nExpected);
            const RECT place = PlaceInDialog(hControl);
            const RECT expected = ExpectedPlace(control, units);
            // An icon control takes its size from its image and not from the template, and its
            // text names a resource, so neither place nor text can be compared with the table.
            if (control.kind != DialogControl::Icon) {
                EXPECT_EQ(place.left, expected.left);
                EXPECT_EQ(place.top, expected.top);
                EXPECT_EQ(place.right, expected.right);
                EXPECT_EQ(place.bottom, expected.bottom);
                EXPECT_EQ(TextOf(hControl), WidenText(control.pszText));
            }
            // IDC_STATIC is shared by controls that nobody looks up, so a search by it could
            // return a different one.
            if (control.nID != IDC_STATIC) {
                EXPECT_EQ(dlg.ControlHwnd(control.nID), hControl);
            }
        }
        EXPECT_EQ(hControl, nullptr);
        EndFromWindow(dlg);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

INSTANTIATE_TEST_SUITE_P(Templates, DialogTemplateTest, ::testing::Values(IDD_BRUSHWICK_DIALOG, IDD_ABOUTBOX));

TEST(WindowLayerTest, DialogUnitsBeforeTheWindowAreTheWindowsOwn)
{
    ScriptedDialog dialog;
    // The edges are left, top, right and bottom. With a base unit 6 wide, left 7 maps to 11 and
    // right 416 to 624, so the width grows from 409 to 613.
    const CRect status = {7, 53, 416, 109};
    const CRect before = dialog.MapDialogRect(status);
    CRect during;
    dialog.onWindow = [&](ScriptedDialog& dlg) {
        during = dlg.MapDialogRect(status);
        EndFromWindow(dlg);
    };
    dialog.DoModal();
    EXPECT_EQ(before, during);
    // Equality alone would also hold if neither call mapped anything; the growth in width rules
    // that out.
    EXPECT_GT(during.Width(), status.Width());
}

// One trip of a text through the edit box: set by the program, perhaps changed by the user, shown
// as UTF-16, read back as bytes. An empty typed skips the user's step, so such a case cannot stand
// for a user clearing the box.
struct TextCase {
    const char* pszName;
    std::string set;         // the bytes the program puts into the edit box
    std::wstring typed;      // what the user then makes of the text, or empty for nothing
    std::wstring shown;      // what the edit box shows
    std::string taken;       // what the program reads back
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Failures then show the case's name instead of a dump of the structure's bytes.
void PrintTo(const TextCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const TextCase kTextCases[] = {
    {"Ascii", "C:\\Jobs\\Night run.txt", L"", L"C:\\Jobs\\Night run.txt", "C:\\Jobs\\Night run.txt"},
    {"Utf8IsShownAsItsCharacters", "C:\\caf\xc3\xa9\\\xe2\x82\xac.txt", L"", L"C:\\caf\u00e9\\\u20ac.txt",
     "C:\\caf\xc3\xa9\\\xe2\x82\xac.txt"},
    {"CharacterBeyondTheBasicPlane", "\xf0\x9f\xa7\xb9.txt", L"", L"\U0001F9F9.txt", "\xf0\x9f\xa7\xb9.txt"},
    {"BytesThatAreNotUtf8ComeBackAsSet", "C:\\cfg\xff\xfe.txt", L"", L"C:\\cfg\ufffd\ufffd.txt", "C:\\cfg\xff\xfe.txt"},
    {"TypedTextIsUtf8", "", L"D:\\\u00fcber\\\u6587.txt", L"D:\\\u00fcber\\\u6587.txt", "D:\\\xc3\xbc" "ber\\\xe6\x96\x87.txt"},
    {"EditedBytesBecomeWhatIsShown", "C:\\cfg\xff", L"C:\\cfg\ufffdx", L"C:\\cfg\ufffdx", "C:\\cfg\xef\xbf\xbdx"},
    {"LoneSurrogateTypedBecomesReplacement", "", L"a\xd800z", L"a\xd800z", "a\xef\xbf\xbdz"},
    {"PathFarBeyondMaxPath", "\\\\?\\C:\\" + std::string(2000, 'a'), L"", L"\\\\?\\C:\\" + std::wstring(2000, L'a'),
     "\\\\?\\C:\\" + std::string(2000, 'a')},
};

class TextEdgeTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEdgeTest, EditBoxShowsUtf16AndGivesBackUtf8)
{
    const TextCase& c = GetParam();
    ScriptedDialog dialog;
    CString taken;
    dialog.onWindow = [&](ScriptedDialog& dlg) {
        const HWND hEdit = dlg.ControlHwnd(IDC_CONFIG_FILE);
        dlg.GetDlgItem(IDC_CONFIG_FILE)->SetWindowText(c.set.c_str());
        // The user's change goes straight to the Win32 control and not through the layer's
        // SetWindowText, so the layer has to notice that its own text no longer holds.
        if (!c.typed.empty())
            SetWindowTextW(hEdit, c.typed.c_str());
        EXPECT_EQ(TextOf(hEdit), c.shown);
        dlg.GetDlgItem(IDC_CONFIG_FILE)->GetWindowText(taken);
        EndFromWindow(dlg);
    };
    dialog.DoModal();
    EXPECT_EQ(taken.str(), c.taken);
    // What the window showed last is kept once it is gone.
    CString after;
    // No window exists here any more, so the answer has to come from what the control object kept.
    dialog.GetDlgItem(IDC_CONFIG_FILE)->GetWindowText(after);
    EXPECT_EQ(after.str(), c.taken);
}

// The case name becomes part of the test's name, so each pszName must be unique and made of
// letters and digits, without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Texts, TextEdgeTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The same control objects are used before, during and after the window. State is set through the
// layer and checked through Win32 while the window lives, then changed on both sides and read
// through the layer once DoModal has returned.
TEST(WindowLayerTest, StateSetBeforeTheWindowReachesItAndWhatTheUserChangedOutlivesIt)
{
    ScriptedDialog dialog;
    dialog.GetDlgItem(IDC_CONFIG_FILE)->SetWindowText("C:\\before.txt");
    dialog.GetDlgItem(IDC_TEST_MODE)->SetCheck(1);
    dialog.GetDlgItem(IDC_RUN)->EnableWindow(FALSE);
    dialog.onWindow = [](ScriptedDialog& dlg) {
        EXPECT_EQ(TextOf(dlg.ControlHwnd(IDC_CONFIG_FILE)), L"C:\\before.txt");
        EXPECT_EQ(::SendMessageW(dlg.ControlHwnd(IDC_TEST_MODE), BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_FALSE(::IsWindowEnabled(dlg.ControlHwnd(IDC_RUN)));
        EXPECT_EQ(dlg.GetDlgItem(IDC_TEST_MODE)->GetCheck(), 1);
        // The user unticks Test Mode and the program enables RUN again.
        ::SendMessageW(dlg.ControlHwnd(IDC_TEST_MODE), BM_CLICK, 0, 0);
        dlg.GetDlgItem(IDC_RUN)->EnableWindow(TRUE);
        EndFromWindow(dlg);
    };
    dialog.DoModal();
    // The click was sent to the Win32 button alone, so 0 here shows that the user's change was
    // carried over and the 1 set at the start was not restored.
    EXPECT_EQ(dialog.GetDlgItem(IDC_TEST_MODE)->GetCheck(), 0);
    EXPECT_TRUE(dialog.GetDlgItem(IDC_RUN)->IsWindowEnabled());
    CString text;
    dialog.GetDlgItem(IDC_CONFIG_FILE)->GetWindowText(text);
    EXPECT_EQ(text, "C:\\before.txt");
}

TEST(WindowLayerTest, MessagesPostedFromOtherThreadsArriveInOrderAndAPostedCloseEndsTheDialog)
{
    constexpr int kMessages = 50;
    ScriptedDialog dialog;
    // Declared outside the handler because the thread outlives it: onWindow has to return before
    // the message loop can deliver what the thread posts.
    std::thread poster;
    // Posted before the window exists: they wait for it.
    dialog.onInit = [](ScriptedDialog& dlg) { dlg.PostMessage(WM_APP + 1, 0); };
    dialog.onWindow = [&](ScriptedDialog& dlg) {
        poster = std::thread([&dlg] {
            for (int i = 1; i <= kMessages; ++i)
                dlg.PostMessage(WM_APP + 1, static_cast<WPARAM>(i));
            dlg.PostMessage(WM_CLOSE);
        });
    };
    // IDCANCEL proves that the posted close ended the dialog, since this test has no call to
    // EndDialog.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Destroying a thread that is still joinable ends the process, and the thread uses the dialog
    // by reference, so it must finish before either goes out of scope.
    poster.join();
    std::vector<ReceivedMessage> expected;
    // Number 0 is the message from onInit, posted ahead of the script message that starts the
    // thread; 1 to 50 are the thread's. The script message itself is absent because WindowProc
    // returns before recording it.
    for (int i = 0; i <= kMessages; ++i)
        expected.push_back({WM_APP + 1, static_cast<WPARAM>(i)});
    expected.push_back({WM_CLOSE, 0});
    // The close becomes the cancel command, as the default handling of a close has it.
    expected.push_back({WM_COMMAND, static_cast<WPARAM>(IDCANCEL)});
    std::vector<ReceivedMessage> received;
    // Paints are left out because the window system decides when and how often they come.
    for (const ReceivedMessage& message : dialog.received)
        if (message.message != WM_PAINT)
            received.push_back(message);
    EXPECT_EQ(received, expected);
}

TEST(WindowLayerTest, OnlyAnEndingSessionReachesTheDialog)
{
    ScriptedDialog dialog;
    dialog.onWindow = [](ScriptedDialog& dlg) {
        // A session that was about to end and then did not, then one that ends.
        ::SendMessageW(dlg.Hwnd(), WM_ENDSESSION, FALSE, 0);
        ::SendMessageW(dlg.Hwnd(), WM_ENDSESSION, TRUE, 0);
        EndFromWindow(dlg);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    std::vector<ReceivedMessage> sessionEnds;
    for (const ReceivedMessage& message : dialog.received)
        if (message.message == WM_ENDSESSION)
            sessionEnds.push_back(message);
    // WindowProc records each WM_ENDSESSION it gets, so a single entry with TRUE means that the
    // cancelled one was held back before reaching it.
    EXPECT_EQ(sessionEnds, (std::vector<ReceivedMessage>{{WM_ENDSESSION, TRUE}}));
}

TEST(WindowLayerTest, TimerTicksOnTheWindowThreadUntilKilled)
{
    ScriptedDialog dialog;
    int nTicks = 0;
    bool bTickAfterKill = false;
    const DWORD nWindowThread = GetCurrentThreadId();
    // Set before the window exists, as OnRun does it during an automatic run.
    dialog.onInit = [](ScriptedDialog& dlg) { dlg.SetTimer(101, 10); };
    dialog.onTimer = [&](ScriptedDialog& dlg, UINT_PTR nID) {
        EXPECT_EQ(GetCurrentThreadId(), nWindowThread);
        if (nID == 101) {
            // Tested before the count goes up. The third tick still sees 2 and leaves the flag
            // alone, then makes it 3 and kills the timer; a fourth tick would see 3 and set the
            // flag.
            bTickAfterKill = bTickAfterKill || nTicks == 3;
            if (++nTicks == 3) {
                EXPECT_TRUE(dlg.KillTimer(101));
                // A tick of 101 already queued would arrive before this one's first.
                dlg.SetTimer(102, 50);
            }
        } else if (nID == 102) {
            // Killed before the dialog ends, so that a second tick of 102 cannot come in and end
            // it twice.
            EXPECT_TRUE(dlg.KillTimer(102));
            EndFromWindow(dlg);
        }
    };
    dialog.DoModal();
    EXPECT_EQ(nTicks, 3);
    EXPECT_FALSE(bTickAfterKill);
    // The window and its timers are gone, so there is nothing left to kill and the layer has to
    // report that.
    EXPECT_FALSE(dialog.KillTimer(101));
}

TEST(WindowLayerTest, FirstTabStopHasTheFocusAndGotoDlgCtrlMovesItWhenTheQueueGetsThere)
{
    ScriptedDialog dialog;
    dialog.onWindow = [](ScriptedDialog& dlg) {
        // The focus is checked twice, as the layer's control object and as Win32's window handle,
        // so that the two views cannot drift apart unnoticed.
        EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(IDC_RUN));
        EXPECT_EQ(GetFocus(), dlg.ControlHwnd(IDC_RUN));
        dlg.GotoDlgCtrl(dlg.GetDlgItem(IDC_CONFIG_FILE));
        // The focus is still on RUN because GotoDlgCtrl only queues the move. The message posted
        // next stands behind it in the queue, so its handler is the first place where the new
        // focus can be expected.
        EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(IDC_RUN));
        dlg.PostMessage(WM_APP + 2);
    };
    dialog.onMessage = [](ScriptedDialog& dlg, UINT, WPARAM) {
        EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(IDC_CONFIG_FILE));
        EXPECT_EQ(GetFocus(), dlg.ControlHwnd(IDC_CONFIG_FILE));
        EndFromWindow(dlg);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(WindowLayerTest, GotoDlgCtrlFromTheSweepThreadMovesTheFocusOnTheWindowThread)
{
    ScriptedDialog dialog;
    std::thread sweep;
    const DWORD nWindowThread = GetCurrentThreadId();
    dialog.onWindow = [&](ScriptedDialog& dlg) {
        // Win32 lets a thread set the focus only to windows of its own message queue, so a direct
        // call from here would not move it. The request has to travel to the window thread, ahead
        // of the WM_APP + 3 posted after it.
        sweep = std::thread([&dlg] {
            dlg.GotoDlgCtrl(dlg.GetDlgItem(IDOK));
            dlg.PostMessage(WM_APP + 3);
        });
    };
    dialog.onMessage = [&](ScriptedDialog& dlg, UINT, WPARAM) {
        EXPECT_EQ(GetCurrentThreadId(), nWindowThread);
        EXPECT_EQ(GetFocus(), dlg.ControlHwnd(IDOK));
        EndFromWindow(dlg);
    };
    dialog.DoModal();
    sweep.join();
}

// Both the first command and the result are needed: Enter in the edit box and the test's own end
// both give IDOK, and only the command tells them apart.
struct KeyCase {
    const char* pszName;
    int nFocus;           // the control that has the focus
    WPARAM nKey;
    ReceivedMessage first;  // the first command the dialog gets
    INT_PTR nEnd;         // how the dialog ends
};

const KeyCase kKeyCases[] = {
    // At start RUN has the focus, so Enter starts a run; the test ends the dialog then.
    {"EnterOnRunClicksRun", IDC_RUN, VK_RETURN, {WM_COMMAND, static_cast<WPARAM>(IDC_RUN)}, IDOK},
    // In the edit box Enter is the default button's: Close.
    {"EnterInTheEditBoxIsClose", IDC_CONFIG_FILE, VK_RETURN, {WM_COMMAND, static_cast<WPARAM>(IDOK)}, IDOK},
    {"EscapeIsCancel", IDC_CONFIG_FILE, VK_ESCAPE, {WM_COMMAND, static_cast<WPARAM>(IDCANCEL)}, IDCANCEL},
};

void PrintTo(const KeyCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

class DialogKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DialogKeyTest, KeysReachTheDialogAsWin32TurnsThemIntoCommands)
{
    const KeyCase& c = GetParam();
    ScriptedDialog dialog;
    dialog.onWindow = [&](ScriptedDialog& dlg) {
        ::SendMessageW(dlg.Hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(dlg.ControlHwnd(c.nFocus)), TRUE);
        // Through the dialog's own message loop, as a key press arrives.
        PostMessageW(dlg.ControlHwnd(c.nFocus), WM_KEYDOWN, c.nKey, 1);
        // The key-up value is a repeat count of 1 with bits 30 and 31 set, which say that the key
        // was down before and is now being released.
        PostMessageW(dlg.ControlHwnd(c.nFocus), WM_KEYUP, c.nKey, 0xC0000001);
        // Queued behind both key messages, so the key takes effect first. It ends the dialog when
        // the key's command does not, as with RUN; after Escape the result must already be
        // IDCANCEL.
        dlg.PostMessage(WM_APP + 4);
    };
    dialog.onMessage = [](ScriptedDialog& dlg, UINT, WPARAM) { EndFromWindow(dlg); };
    EXPECT_EQ(dialog.DoModal(), c.nEnd);
    std::vector<ReceivedMessage> commands;
    for (const ReceivedMessage& message : dialog.received)
        if (message.message == WM_COMMAND)
            commands.push_back(message);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), c.first);
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Looks the item up by position because a separator has no useful identifier. Text beyond 127
// characters is cut, and a separator gives an empty string.
std::wstring MenuText(HMENU hMenu, int nPos)
{
    wchar_t text[128] = L"";
    GetMenuStringW(hMenu, static_cast<UINT>(nPos), text, 128, MF_BYPOSITION);
    return text;
}

TEST(WindowLayerTest, WindowMenuEndsWithTheAppendedItemsWhoseCommandsReachTheDialog)
{
    ScriptedDialog dialog;
    dialog.onInit = [](ScriptedDialog& dlg) {
        // FALSE asks for the window's own copy of the menu to change; TRUE would reset it to the
        // default.
        CMenu* pMenu = dlg.GetSystemMenu(FALSE);
        ASSERT_NE(pMenu, nullptr);
        pMenu->AppendMenu(MF_SEPARATOR);
        pMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, LoadResourceString(IDS_ABOUTBOX));
    };
    dialog.onWindow = [](ScriptedDialog& dlg) {
        HMENU hMenu = GetSystemMenu(dlg.Hwnd(), FALSE);
        ASSERT_NE(hMenu, nullptr);
        const int nItems = GetMenuItemCount(hMenu);
        // Close, the separator and the About item make three at the least. The checks count from
        // the end because Win32 may put more items of its own in front.
        ASSERT_GE(nItems, 3);
        EXPECT_EQ(GetMenuItemID(hMenu, nItems - 1), IDM_ABOUTBOX);
        EXPECT_EQ(MenuText(hMenu, nItems - 1), WidenText(LoadResourceString(IDS_ABOUTBOX)));
        EXPECT_NE(GetMenuState(hMenu, static_cast<UINT>(nItems - 2), MF_BYPOSITION) & MF_SEPARATOR, 0u);
        // The window system's own Close stands before them.
        EXPECT_NE(GetMenuState(hMenu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
        ::SendMessageW(dlg.Hwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        // Close from the window menu is a close request like any other.
        ::SendMessageW(dlg.Hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // WindowProc records a message before passing it on, so a message comes before those its
    // handling causes: the menu's Close, then WM_CLOSE, then the cancel command.
    const std::vector<ReceivedMessage> expected = {
        {WM_SYSCOMMAND, IDM_ABOUTBOX}, {WM_SYSCOMMAND, SC_CLOSE}, {WM_CLOSE, 0}, {WM_COMMAND, IDCANCEL}};
    std::vector<ReceivedMessage> received;
    for (const ReceivedMessage& message : dialog.received)
        if (message.message != WM_PAINT && message.message < WM_APP)
            received.push_back(message);
    EXPECT_EQ(received, expected);
}

TEST(WindowLayerTest, DialogRunAgainGetsANewWindowWithWhatTheFirstLeft)
{
    ScriptedDialog dialog;
    dialog.onInit = [](ScriptedDialog& dlg) {
        CMenu* pMenu = dlg.GetSystemMenu(FALSE);
        // A count of 1 means that nothing has been appended yet. The first run takes it to 3, and
        // the second finds 3 and adds nothing, so the menu keeps its size only if the appended
        // items outlive the window.
        if (pMenu->GetMenuItemCount() == 1) {
            pMenu->AppendMenu(MF_SEPARATOR);
            pMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, LoadResourceString(IDS_ABOUTBOX));
        }
    };
    std::vector<int> menuSizes;
    dialog.onWindow = [&](ScriptedDialog& dlg) {
        HMENU hMenu = GetSystemMenu(dlg.Hwnd(), FALSE);
        menuSizes.push_back(GetMenuItemCount(hMenu));
        EXPECT_EQ(GetMenuItemID(hMenu, GetMenuItemCount(hMenu) - 1), IDM_ABOUTBOX);
        if (menuSizes.size() == 1)
            SetWindowTextW(dlg.ControlHwnd(IDC_CONFIG_FILE), L"typed \u00e9");
        else
            EXPECT_EQ(TextOf(dlg.ControlHwnd(IDC_CONFIG_FILE)), L"typed \u00e9");
        // Text and menu carry over but the focus does not: each new window starts on RUN.
        EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(IDC_RUN));
        EndFromWindow(dlg);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(menuSizes.size(), 2u);
    EXPECT_EQ(menuSizes[0], menuSizes[1]);
}

TEST(WindowLayerTest, PaintReachesTheDialogWithADeviceContextThatDraws)
{
    ScriptedDialog dialog;
    int nLineHeight = 0;
    BOOL bIcon = FALSE;
    dialog.onPaint = [&](ScriptedDialog& dlg, CDC& dc) {
        CRect area;
        dlg.GetClientRect(&area);
        dc.FillRect(&area, CBrush::FromStock(LTGRAY_BRUSH));
        dc.SetBkMode(TRANSPARENT);
        // SetBkMode returns the mode it replaces, so the second call shows whether the first took
        // effect.
        EXPECT_EQ(dc.SetBkMode(TRANSPARENT), TRANSPARENT);
        CRect line = {0, 0, area.right, 20};
        nLineHeight = dc.DrawText("Current Path:C:\\caf\xc3\xa9", &line, DT_LEFT | DT_TOP);
        bIcon = dc.DrawIcon(0, 0, AfxLoadIcon(IDR_MAINFRAME));
    };
    dialog.onWindow = [](ScriptedDialog& dlg) {
        dlg.Invalidate();
        // Sends the paint at once for the area just invalidated. A paint left to the queue comes
        // after other messages, and the dialog could end before it.
        UpdateWindow(dlg.Hwnd());
        EndFromWindow(dlg);
    };
    dialog.DoModal();
    // DrawText returns the height of the text. The start values of 0 and FALSE make the test fail
    // as well when no paint arrives at all.
    EXPECT_GT(nLineHeight, 0);
    EXPECT_TRUE(bIcon);
}

TEST(WindowLayerTest, DeviceContextOutsideAPaintDrawsInTheDialogsFont)
{
    ScriptedDialog dialog;
    dialog.onWindow = [](ScriptedDialog& dlg) {
        CDC* pDC = dlg.GetDC();
        CRect line = {0, 0, 400, 40};
        // A plain Win32 device context starts with the system font, so the height matches the
        // dialog's base unit only if the layer has selected the dialog's font.
        const int nHeight = pDC->DrawText("Xg", &line, DT_LEFT | DT_TOP);
        dlg.ReleaseDC(pDC);
        // One line of the dialog font: the height its base units were taken from.
        RECT unit{0, 0, 4, 8};
        MapDialogRect(dlg.Hwnd(), &unit);
        EXPECT_EQ(nHeight, unit.bottom);
        EndFromWindow(dlg);
    };
    dialog.DoModal();
}

TEST(WindowLayerTest, MinimisedDialogIsIconicAndIsDraggedByTheApplicationIcon)
{
    ScriptedDialog dialog;
    const LayerIcon hIcon = AfxLoadIcon(IDR_MAINFRAME);
    ASSERT_NE(hIcon, nullptr);
    ASSERT_NE(hIcon->hBig, nullptr);
    ASSERT_NE(hIcon->hSmall, nullptr);
    dialog.m_hDragIcon = hIcon;
    dialog.onInit = [&](ScriptedDialog& dlg) {
        dlg.SetIcon(hIcon, TRUE);
        // SetIcon returns the icon it replaces. Null here, just after the big icon was set, shows
        // that the two sizes are kept apart.
        EXPECT_EQ(dlg.SetIcon(hIcon, FALSE), nullptr);
    };
    dialog.onWindow = [&](ScriptedDialog& dlg) {
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dlg.Hwnd(), WM_GETICON, ICON_BIG, 0)), hIcon->hBig);
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dlg.Hwnd(), WM_GETICON, ICON_SMALL, 0)), hIcon->hSmall);
        EXPECT_FALSE(dlg.IsIconic());
        ShowWindow(dlg.Hwnd(), SW_MINIMIZE);
        EXPECT_TRUE(dlg.IsIconic());
        // Win32 asks for this icon when a minimised window is dragged. The answer comes from
        // OnQueryDragIcon, and the layer has to turn its pair of icons into the big handle.
        EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(dlg.Hwnd(), WM_QUERYDRAGICON, 0, 0)), hIcon->hBig);
        EndFromWindow(dlg);
    };
    dialog.DoModal();
    EXPECT_FALSE(dialog.IsIconic());
}

TEST(WindowLayerTest, OwnedDialogBlocksItsOwnerOnlyWhileItRuns)
{
    ScriptedDialog main;
    main.onWindow = [](ScriptedDialog& mainDlg) {
        // Lives on the stack of the owner's handler. Its DoModal runs a message loop inside that
        // handler, so the owner's script goes on only after the box has closed.
        ScriptedDialog about(IDD_ABOUTBOX, &mainDlg);
        about.onWindow = [&mainDlg](ScriptedDialog& aboutDlg) {
            EXPECT_EQ(GetWindow(aboutDlg.Hwnd(), GW_OWNER), mainDlg.Hwnd());
            EXPECT_FALSE(::IsWindowEnabled(mainDlg.Hwnd()));
            // An owned box keeps off the taskbar; the main window stands on it.
            EXPECT_EQ(GetWindowLongW(aboutDlg.Hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
            EXPECT_NE(GetWindowLongW(mainDlg.Hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
            EndFromWindow(aboutDlg);
        };
        EXPECT_EQ(about.DoModal(), IDOK);
        // The owner must be enabled again by the time DoModal returns, or the user could no longer
        // reach the main window.
        EXPECT_TRUE(::IsWindowEnabled(mainDlg.Hwnd()));
        EndFromWindow(mainDlg);
    };
    EXPECT_EQ(main.DoModal(), IDOK);
}

// A message box as it was on the screen: its owner and the system icon it showed, if any.
struct SeenBox {
    bool bSeen = false;
    HWND hOwner = nullptr;
    LRESULT nIcon = 0;
};

SeenBox g_seenBox;
const wchar_t kBoxCaption[] = L"window_win32_tests box";

BOOL CALLBACK FindShownIcon(HWND hChild, LPARAM)
{
    if (ClassOf(hChild) == L"Static" && (GetWindowLongW(hChild, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        IsWindowVisible(hChild))
        g_seenBox.nIcon = SendMessageW(hChild, STM_GETICON, 0, 0);
    return TRUE;
}

BOOL CALLBACK SeeAndAnswerBox(HWND hWnd, LPARAM)
{
    if (ClassOf(hWnd) != L"#32770" || TextOf(hWnd) != kBoxCaption)
        return TRUE;
    g_seenBox.bSeen = true;
    g_seenBox.hOwner = GetWindow(hWnd, GW_OWNER);
    EnumChildWindows(hWnd, FindShownIcon, 0);
    PostMessageW(hWnd, WM_COMMAND, IDNO, 0);
    return FALSE;
}

// Runs in the box's own message loop, so it sees the box up; until the box exists it waits for the
// next tick.
void CALLBACK InspectBox(HWND, UINT, UINT_PTR nTimer, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), SeeAndAnswerBox, 0);
    if (g_seenBox.bSeen)
        KillTimer(nullptr, nTimer);
}

/// Asks through the program's desktop and records the box that came up; it is answered No.
SeenBox AskAndSee(bool bOwned, UINT nType)
{
    g_seenBox = SeenBox{};
    SetTimer(nullptr, 0, 10, InspectBox);
    CDesktop& desktop = AfxGetDesktop();
    const int nAnswer = bOwned ? desktop.MessageBox("Stop?", "window_win32_tests box", nType)
                               : desktop.MessageBoxWithoutOwner("Update?", "window_win32_tests box", nType);
    EXPECT_EQ(nAnswer, IDNO);
    return g_seenBox;
}

TEST(WindowLayerTest, OwnedBoxBelongsToTheProgramDialogEvenWithTheAboutBoxOnTop)
{
    CWinApp app;
    ScriptedDialog main;
    app.m_pMainWnd = &main;
    main.onWindow = [](ScriptedDialog& mainDlg) {
        ScriptedDialog about(IDD_ABOUTBOX, &mainDlg);
        about.onWindow = [&mainDlg](ScriptedDialog& aboutDlg) {
            const SeenBox box = AskAndSee(true, MB_YESNO);
            EXPECT_TRUE(box.bSeen);
            EXPECT_EQ(box.hOwner, mainDlg.Hwnd());
            // The box gives back only what it took: the About box still holds the dialog.
            EXPECT_FALSE(::IsWindowEnabled(mainDlg.Hwnd()));
            EndFromWindow(aboutDlg);
        };
        about.DoModal();
        EndFromWindow(mainDlg);
    };
    main.DoModal();
    app.m_pMainWnd = nullptr;
}

struct BoxIconCase {
    const char* pszName;
    bool bOwned;
    UINT nType;
    const wchar_t* pszIcon;  // the system icon shown, or null for none
};

void PrintTo(const BoxIconCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const BoxIconCase kBoxIconCases[] = {
    {"YesNo", true, MB_YESNO, nullptr},
    {"YesNoWithoutOwner", false, MB_YESNO, nullptr},
    {"YesNoQuestionWithoutOwner", false, MB_YESNO | MB_ICONQUESTION, IDI_QUESTION},
    {"YesNoWarning", true, MB_YESNO | MB_ICONWARNING, IDI_WARNING},
};

class WindowsBoxIconTest : public ::testing::TestWithParam<BoxIconCase> {};

TEST_P(WindowsBoxIconTest, BoxShowsTheIconItsTypeAsksFor)
{
    const BoxIconCase& c = GetParam();
    const SeenBox box = AskAndSee(c.bOwned, c.nType);
    ASSERT_TRUE(box.bSeen);
    EXPECT_EQ(box.nIcon, c.pszIcon != nullptr ? reinterpret_cast<LRESULT>(LoadIconW(nullptr, c.pszIcon)) : 0);
}

INSTANTIATE_TEST_SUITE_P(Types, WindowsBoxIconTest, ::testing::ValuesIn(kBoxIconCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The colour a control leaves on a bitmap already painted red when it paints itself onto it, as it
// would over what the dialog painted there: a memory bitmap, so no display driver is involved.
COLORREF PaintedOverRed(HWND hControl)
{
    RECT rect{};
    GetClientRect(hControl, &rect);
    HDC hScreen = GetDC(nullptr);
    HDC hMemory = CreateCompatibleDC(hScreen);
    HBITMAP hBitmap = CreateCompatibleBitmap(hScreen, rect.right, rect.bottom);
    ReleaseDC(nullptr, hScreen);
    HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
    HBRUSH hRed = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(hMemory, &rect, hRed);
    DeleteObject(hRed);
    SendMessageW(hControl, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(hMemory), PRF_CLIENT | PRF_ERASEBKGND);
    const COLORREF colour = GetPixel(hMemory, rect.right / 2, rect.bottom / 2);
    SelectObject(hMemory, hOld);
    DeleteObject(hBitmap);
    DeleteDC(hMemory);
    return colour;
}

TEST(WindowLayerTest, EmptyStatusControlLeavesTheDialogsPaintingWhereTextControlsPaintTheirBackground)
{
    ScriptedDialog dialog;
    dialog.onWindow = [](ScriptedDialog& dlg) {
        EXPECT_EQ(PaintedOverRed(dlg.ControlHwnd(IDC_STATUS)), RGB(255, 0, 0));
        // A static that shows a text still draws itself as Windows does.
        HWND hLabel = CreateWindowExW(0, L"Static", L"label", WS_CHILD | SS_LEFT, 0, 0, 80, 20, dlg.Hwnd(), nullptr,
                                      nullptr, nullptr);
        EXPECT_NE(PaintedOverRed(hLabel), RGB(255, 0, 0));
        DestroyWindow(hLabel);
        EndFromWindow(dlg);
    };
    dialog.DoModal();
}

TEST(WindowLayerTest, DialogEndedWhileItStartsNeverShowsAWindow)
{
    ScriptedDialog dialog;
    bool bWindow = false;
    // OnInitDialog still posts the script message after this call, so bWindow staying false shows
    // that the early end wins over a message already queued.
    dialog.onInit = [](ScriptedDialog& dlg) { dlg.EndDialog(IDCANCEL); };
    dialog.onWindow = [&](ScriptedDialog&) { bWindow = true; };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(bWindow);
    EXPECT_EQ(dialog.Hwnd(), nullptr);
}

// nOptions is the number of words after the program name to drop before the path begins; taken is
// the rest as UTF-8.
struct CommandLineCase {
    const char* pszName;
    const wchar_t* pszLine;
    int nOptions;
    std::string taken;
};

void PrintTo(const CommandLineCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

const CommandLineCase kCommandLineCases[] = {
    {"NoArguments", L"brushwick.exe", 0, ""},
    {"BlanksInThePathStay", L"brushwick.exe C:\\Jobs\\Night run.txt", 0, "C:\\Jobs\\Night run.txt"},
    {"BlanksAfterTheNameSkippedAtTheEndKept", L"brushwick.exe \t  cfg.txt  ", 0, "cfg.txt  "},
    {"QuotedProgramNameWithBlanks", L"\"C:\\Program Files\\Brushwick\\brushwick.exe\" cfg.txt", 0, "cfg.txt"},
    {"QuotesAroundThePathTakenOff", L"brushwick.exe \"C:\\My Configs\\n.txt\"", 0, "C:\\My Configs\\n.txt"},
    {"QuotesAroundThePathAfterOptionsTakenOff", L"brushwick.exe --test \"C:\\a b.txt\"", 1, "C:\\a b.txt"},
    {"BlanksAfterTheClosingQuoteGoWithIt", L"brushwick.exe \"C:\\a b.txt\"  ", 0, "C:\\a b.txt"},
    {"PathWithoutQuotesUnchanged", L"brushwick.exe C:\\My Configs\\n.txt", 0, "C:\\My Configs\\n.txt"},
    {"LoneOpeningQuoteStays", L"brushwick.exe \"C:\\a b.txt", 0, "\"C:\\a b.txt"},
    {"LoneClosingQuoteStays", L"brushwick.exe C:\\a b.txt\"", 0, "C:\\a b.txt\""},
    {"LoneQuoteAloneStays", L"brushwick.exe \"", 0, "\""},
    {"QuotesAroundAPartStay", L"brushwick.exe C:\\\"My Configs\"\\n.txt", 0, "C:\\\"My Configs\"\\n.txt"},
    {"TwoQuotedWordsStay", L"brushwick.exe \"C:\\a\" \"b.txt\"", 0, "\"C:\\a\" \"b.txt\""},
    {"EmptyQuotesAreNoPath", L"brushwick.exe \"\"", 0, ""},
    {"TwoArgumentsAreOnePath", L"brushwick.exe a.txt b.txt", 0, "a.txt b.txt"},
    {"OptionsTakenOff", L"brushwick.exe --test -- -cfg.txt", 2, "-cfg.txt"},
    {"QuotedOptionIsOneWord", L"brushwick.exe \"--test\" C:\\a b.txt", 1, "C:\\a b.txt"},
    {"NonAsciiBecomesUtf8", L"brushwick.exe C:\\caf\u00e9\\\u6587.txt", 0, "C:\\caf\xc3\xa9\\\xe6\x96\x87.txt"},
    {"OnlyBlanks", L"brushwick.exe    ", 0, ""},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, RestAfterTheProgramNameAndOptionsIsThePath)
{
    const CommandLineCase& c = GetParam();
    EXPECT_EQ(CommandLineAfterOptions(c.pszLine, c.nOptions).str(), c.taken);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
