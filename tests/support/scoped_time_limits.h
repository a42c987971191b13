// Time limits of the internet layer for one scope: the previous ones come back on every way out.
#pragma once

#include "platform/internet.h"

class ScopedTimeLimits {
public:
    /// Sets the limits, in milliseconds, of the sessions created until the end of the scope.
    ScopedTimeLimits(long nConnectMs, long nRequestMs, long nDownloadMs)
    {
        CInternetSession::GetTimeLimits(m_nConnectMs, m_nRequestMs, m_nDownloadMs);
        CInternetSession::SetTimeLimits(nConnectMs, nRequestMs, nDownloadMs);
    }
    ~ScopedTimeLimits() { CInternetSession::SetTimeLimits(m_nConnectMs, m_nRequestMs, m_nDownloadMs); }
    ScopedTimeLimits(const ScopedTimeLimits&) = delete;
    ScopedTimeLimits& operator=(const ScopedTimeLimits&) = delete;

private:
    long m_nConnectMs = 0;
    long m_nRequestMs = 0;
    long m_nDownloadMs = 0;
};
