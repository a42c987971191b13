// Fuzzes the update reply's fields: the input as the service's reply, read field by field with ReadToken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/update_checker.h"

namespace {

constexpr char kSeparator = ';';

void Require(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // One checker for the whole run: it is built once per program start too, and SetReply replaces
    // everything ReadToken reads.
    static CUpdateChecker checker;
    // The check reads at most one buffer's worth; the rest of a longer reply is never seen.
    const int nInput = static_cast<int>(std::min(nSize, sizeof checker.m_buffer));
    checker.SetReply(reinterpret_cast<const char*>(pData), static_cast<int>(std::min<size_t>(nSize, INT32_MAX)));
    const std::string_view reply(reinterpret_cast<const char*>(pData), static_cast<size_t>(nInput));

    std::string strRejoined;
    int nPos = 0;
    while (nPos < nInput) {
        const int nStart = nPos;
        const CString strField = checker.ReadToken(nPos, kSeparator);
        Require(nPos > nStart && nPos <= nInput);
        Require(strField.str().find(kSeparator) == std::string::npos);
        strRejoined += strField.str();
        // The field ends at a separator, consumed, or at the end of the reply.
        const int nConsumed = nStart + strField.GetLength();
        Require(nPos == nConsumed + 1 ? reply[static_cast<size_t>(nConsumed)] == kSeparator : nPos == nInput);
        if (nPos == nConsumed + 1)
            strRejoined += kSeparator;
    }
    Require(strRejoined == reply);
    for (int n = 0; n < 3; ++n) {
        Require(checker.ReadToken(nPos, kSeparator).IsEmpty());
        Require(nPos == nInput);
    }
    return 0;
}
