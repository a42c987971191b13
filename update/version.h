// Release version texts: which may be signed into a release, and which of two is newer.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

/// The longest version text a signed release may carry.
constexpr int kMaxReleaseVersionLength = 64;

/// TRUE when strVersion may be signed into a release: 1 to 64 printable ASCII bytes, none of them ";"
/// (the reply's separator, so that the text fits the reply's version field unchanged).
BOOL IsReleaseVersion(const CString& strVersion);

/// TRUE when strVersion is a dotted decimal number: fields of one or more digits joined by single dots.
BOOL IsDottedDecimal(const CString& strVersion);

/// TRUE when strOffered is newer than strOwn, compared field by field as numbers of any length, a
/// missing field counting as 0. FALSE when either is not a dotted decimal number.
BOOL IsNewerVersion(const CString& strOffered, const CString& strOwn);
