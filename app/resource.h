// Resource ids, the two dialog templates, string 101 and the version text.
#pragma once

#include "platform/window.h"

constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDS_ABOUTBOX = 101;
constexpr UINT IDD_BRUSHWICK_DIALOG = 102;
constexpr UINT IDR_MAINFRAME = 128;

constexpr int IDC_RUN = 1000;
constexpr int IDC_CONFIG_FILE = 1001;
constexpr int IDC_SELECT = 1002;
constexpr int IDC_STATUS = 1003;
constexpr int IDC_EDIT = 1004;
constexpr int IDC_TEST_MODE = 1006;
constexpr int IDC_STATIC = -1;

constexpr UINT IDM_ABOUTBOX = 0x0010;

/// The template of dialog nID (100 or 102).
const DialogTemplate& GetDialogTemplate(UINT nID);
/// The text of string nID, or null when there is none.
const char* LoadResourceString(UINT nID);
/// The program's own version, four dot-separated numbers.
const char* GetVersionText();
