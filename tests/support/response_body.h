// The body of a response read to its end, for the tests of the layer's responses and of the rules
// over them: both read alike.
#pragma once

#include <string>

#include "platform/types.h"

template <class File>
std::string ReadAll(File& file)
{
    std::string body;
    char buffer[4096];
    for (UINT n; (n = file.Read(buffer, sizeof buffer)) > 0;)
        body.append(buffer, n);
    return body;
}
