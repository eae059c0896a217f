#pragma once

// Options set on a libcurl handle through one place that keeps the first
// option libcurl refused: a request whose options did not all take (the
// http-and-https-only rule on a libcurl without CURLOPT_PROTOCOLS_STR, say)
// fails with that reason instead of going out without them. Any thread, one
// handle each.

#include <string>

#include <curl/curl.h>

namespace ypk {

class CurlOptions {
public:
    explicit CurlOptions(CURL* easy) : m_easy(easy) {}

    // Sets one option unless an earlier one failed.
    template <typename Value> CurlOptions& set(CURLoption option, Value value) {
        if (m_failure == CURLE_OK) {
            const CURLcode code = curl_easy_setopt(m_easy, option, value);
            if (code != CURLE_OK) {
                m_failure = code;
                m_option = option;
            }
        }
        return *this;
    }

    bool ok() const { return m_failure == CURLE_OK; }
    CURLcode failure() const { return m_failure; }
    // "libcurl refused option 10002: <its reason>"; empty when none failed.
    std::string errorText() const;

private:
    CURL* m_easy;
    CURLcode m_failure = CURLE_OK;
    CURLoption m_option{};
};

} // namespace ypk
