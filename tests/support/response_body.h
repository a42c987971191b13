// The body of a response read to its end, and the transport's errors as the tests of the layer's
// responses and of the rules over them look at them: both read alike.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/error_or.h"
#include "platform/types.h"

/// A failed call a test needed to succeed; gtest reports it as the test's failure.
struct TransportFailure : std::runtime_error {
    explicit TransportFailure(std::error_code failed) : std::runtime_error(failed.message()), error(failed) {}
    std::error_code error;
};

/// The value of a call that had to succeed.
template <class T>
T Must(CErrorOr<T> result)
{
    if (!result)
        throw TransportFailure(result.GetError());
    return std::move(*result);
}

inline std::error_code ErrorCodeOf(std::error_code error)
{
    return error;
}

template <class T>
std::error_code ErrorCodeOf(const CErrorOr<T>& result)
{
    return result.GetError();
}

/// The transport's error number of what f returns or of a call in it that had to succeed; nothing
/// when all succeeded.
template <class F>
std::optional<DWORD_PTR> ErrorOf(F f)
{
    std::error_code error;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>)
            f();
        else
            error = ErrorCodeOf(f());
    } catch (const TransportFailure& failure) {
        error = failure.error;
    }
    if (!error)
        return std::nullopt;
    return static_cast<DWORD_PTR>(error.value());
}

template <class File>
std::string ReadAll(File& file)
{
    std::string body;
    char buffer[4096];
    for (UINT n; (n = Must(file.Read(buffer, sizeof buffer))) > 0;)
        body.append(buffer, n);
    return body;
}
