// Signed downloads: the release's version and an Ed25519 signature appended to the release.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "platform/types.h"

// A signed file is: payload | version | one byte: length of version | signature (64 bytes) |
// "BWSIGv2\n" (8 bytes); the signature is Ed25519 over every byte before it, so the version is
// signed together with the payload.
constexpr size_t kSignatureBytes = 64;
constexpr char kSignatureMarker[] = "BWSIGv2\n";
constexpr size_t kSignatureMarkerBytes = sizeof kSignatureMarker - 1;
/// The bytes after the version: its length byte, the signature and the marker.
constexpr size_t kSignatureTrailerBytes = 1 + kSignatureBytes + kSignatureMarkerBytes;

/// TRUE when pData ends with a signature trailer whose version is a release version and whose
/// signature over every byte before it verifies against strPublicKeyHex (64 hexadecimal digits,
/// either case); the signed version is then in strVersion. FALSE, with strVersion empty, for an
/// empty, malformed or wrong key, a missing or malformed trailer, or a signature that does not verify.
BOOL VerifySignedDownload(const unsigned char* pData, size_t nSize, const CString& strPublicKeyHex,
                          CString& strVersion);
