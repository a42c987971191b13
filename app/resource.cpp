// The resources as code: dialog templates in dialog units and tab order, strings, version.
#include "app/resource.h"

#include <iterator>

#include "app/version.h"

namespace {

// Holds the program's two dialogs, its one string and its version text as constant data, looked up
// by id through the functions at the end. Each template takes its control table together with a
// count from std::size, so a row can be added without changing a number elsewhere. What the
// lookups return lives as long as the program, and callers must not free it.
const DialogControl kMainControls[] = {
    {IDC_RUN, DialogControl::PushButton, "RUN", 213, 7, 49, 17, WS_TABSTOP},
    {IDOK, DialogControl::DefPushButton, "Close", 274, 7, 50, 17, WS_TABSTOP},
    {IDC_CONFIG_FILE, DialogControl::Edit, "", 7, 34, 409, 16, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
    {IDC_SELECT, DialogControl::PushButton, "Select", 92, 7, 52, 17, WS_TABSTOP},
    {IDC_STATUS, DialogControl::Static, "", 7, 53, 409, 56, WS_GROUP},
    {IDC_EDIT, DialogControl::PushButton, "Edit", 152, 7, 50, 17, WS_TABSTOP},
    {IDC_STATIC, DialogControl::Static, "Configuration file:", 7, 15, 60, 8, WS_GROUP},
    {IDC_TEST_MODE, DialogControl::CheckBox, "Test Mode", 342, 7, 52, 10, WS_TABSTOP},
};

const DialogControl kAboutControls[] = {
    {IDC_STATIC, DialogControl::Icon, "", 11, 17, 20, 20, 0},
    // The program's own version, so the box can never show another.
    {IDC_STATIC, DialogControl::Static, "Brushwick Version " BRUSHWICK_VERSION_TEXT, 40, 10, 119, 8, SS_NOPREFIX | WS_GROUP},
    {IDC_STATIC, DialogControl::Static, "Empties folders by file-name masks", 40, 25, 119, 8, WS_GROUP},
    {IDOK, DialogControl::DefPushButton, "OK", 178, 7, 50, 16, WS_GROUP | WS_TABSTOP},
};

const DialogTemplate kMainDialog = {
    IDD_BRUSHWICK_DIALOG, "Brushwick", 423, 123,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX | DS_MODALFRAME,
    kMainControls, static_cast<int>(std::size(kMainControls)),
};

const DialogTemplate kAboutDialog = {
    IDD_ABOUTBOX, "About Brushwick", 235, 55, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    kAboutControls, static_cast<int>(std::size(kAboutControls)),
};

}  // namespace

// Any id other than IDD_ABOUTBOX gets the main dialog, an unknown one included, so a caller cannot
// detect a wrong id from the result.
const DialogTemplate& GetDialogTemplate(UINT nID)
{
    return nID == IDD_ABOUTBOX ? kAboutDialog : kMainDialog;
}

// An id without a string gives null, so a caller must test the result before using it as text.
const char* LoadResourceString(UINT nID)
{
    return nID == IDS_ABOUTBOX ? "&About Brushwick..." : nullptr;
}

namespace {

#define BRUSHWICK_RELEASE_IDENTITY_HEAD BRUSHWICK_RELEASE_IDENTITY_PREFIX BRUSHWICK_PROGRAM_NAME " version="
// The text brushwick-sign reads a file's program and version from; the version the update check
// compares is taken from inside it, so a release is never signed for a version it does not report.
const char kReleaseIdentity[] = BRUSHWICK_RELEASE_IDENTITY_HEAD BRUSHWICK_VERSION_TEXT;

}  // namespace

const char* GetVersionText()
{
    return kReleaseIdentity + sizeof BRUSHWICK_RELEASE_IDENTITY_HEAD - 1;
}
