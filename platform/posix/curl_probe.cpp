// Never installed: linked against the libcurl this build found, so that packaging can ask
// dpkg-shlibdeps which package holds the library the program loads at run time.
#include <curl/curl.h>

int main()
{
    return curl_version() == nullptr;
}
