/*
 * Reports the first refused option by its number, with libcurl's text for the failure.
 */
#include "engine/curl_options.h"

namespace ypk {

std::string CurlOptions::errorText() const {
    if (ok())
        return {};
    return "libcurl refused option " + std::to_string(static_cast<int>(m_option)) + ": " +
           curl_easy_strerror(m_failure);
}

} // namespace ypk
