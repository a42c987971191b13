// Signed downloads: an Ed25519 signature and a marker appended to the signed bytes.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "platform/types.h"

// A signed file is: payload | signature (64 bytes) | "BWSIGv1\n" (8 bytes); the signature is
// Ed25519 over the payload.
constexpr size_t kSignatureBytes = 64;
constexpr char kSignatureMarker[] = "BWSIGv1\n";
constexpr size_t kSignatureMarkerBytes = sizeof kSignatureMarker - 1;
constexpr size_t kSignatureTrailerBytes = kSignatureBytes + kSignatureMarkerBytes;

/// TRUE when pData ends with a signature trailer whose signature over the bytes before it verifies
/// against strPublicKeyHex (64 hexadecimal digits, either case). FALSE for an empty, malformed or
/// wrong key, a missing or malformed trailer, or a signature that does not verify.
BOOL VerifySignedDownload(const unsigned char* pData, size_t nSize, const CString& strPublicKeyHex);
