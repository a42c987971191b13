// Signed downloads: what a release is for (program, machine, version) and an Ed25519 signature,
// appended to the release.
#pragma once

#include <cstddef>
#include <string>

#include "platform/cstring.h"
#include "platform/types.h"

// A signed file is: payload | statement | 2 bytes: length of statement, big-endian | signature (64
// bytes) | "BWSIGv3\n" (8 bytes). The statement is three lines, "program=NAME\n", "machine=MACHINE\n"
// and "version=VERSION\n", each value 1 to 64 printable ASCII bytes without ";". The signature is
// Ed25519 over every byte before it, so what the release is for is signed together with the payload.
constexpr size_t kSignatureBytes = 64;
constexpr char kSignatureMarker[] = "BWSIGv3\n";
constexpr size_t kSignatureMarkerBytes = sizeof kSignatureMarker - 1;
/// The bytes after the statement: its length, the signature and the marker.
constexpr size_t kSignatureTrailerBytes = 2 + kSignatureBytes + kSignatureMarkerBytes;
/// The marker of the earlier format, which named a version only; never installed.
constexpr char kVersionOnlyMarker[] = "BWSIGv2\n";

/// What a release is signed for.
struct CSignedRelease {
    CString strProgram;  // the program's name, "brushwick"
    CString strMachine;  // as AfxGetImageMachine names it, "linux-x86_64"
    CString strVersion;  // the version the program reports, "1.3.0.0"
};

/// The statement that names release, as it is signed; empty when a field is not 1 to 64 printable
/// ASCII bytes without ";".
std::string SignedStatement(const CSignedRelease& release);

/// TRUE when pData ends with a signature trailer whose statement is well formed and whose signature
/// over every byte before it verifies against strPublicKeyHex (64 hexadecimal digits, either case);
/// what it is signed for is then in release. FALSE, with release empty, for an empty, malformed or
/// wrong key, a missing or malformed trailer (the earlier format's too), or a signature that does not
/// verify.
BOOL VerifySignedDownload(const unsigned char* pData, size_t nSize, const CString& strPublicKeyHex,
                          CSignedRelease& release);
