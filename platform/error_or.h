// CErrorOr: what a call of the layer gives back, a value or the system's error that kept it from it.
#pragma once

#include <system_error>
#include <utility>

/// The value of a call that succeeded, or the error of one that failed (never both): true when it
/// holds the value. The error's number is the system's own (errno; on Windows the Win32 error), as
/// the file-error causes and texts take it.
template <class T>
class [[nodiscard]] CErrorOr {
public:
    CErrorOr(T value) : m_value(std::move(value)) {}
    /// error must be set: a call that reports no error has a value to give.
    CErrorOr(std::error_code error) : m_error(error) {}

    explicit operator bool() const { return !m_error; }
    /// The value; only meaningful when the call succeeded.
    const T& operator*() const { return m_value; }
    /// The value itself, to be moved out when it is owned (a response, a buffer).
    T& operator*() { return m_value; }
    T* operator->() { return &m_value; }
    const T* operator->() const { return &m_value; }
    std::error_code GetError() const { return m_error; }

private:
    T m_value{};
    std::error_code m_error;
};

/// The error of a file operation from the system's error number (errno; on Windows the Win32 error).
inline std::error_code AfxFileError(long lOsError)
{
    return {static_cast<int>(lOsError), std::system_category()};
}
