#pragma once
// Turns a failed libcurl transfer into our error chain, with texts that name the kind
// of failure the way callers and failure classifiers expect, and system I/O errors
// marked with their kind (taken from errno, never from a text).

#include <cstddef>
#include <string>

#include <curl/curl.h>

#include "platform/http/http_error.hpp"

namespace corbelwick::platform::http {

struct TransferFailure {
    CURLcode code = CURLE_OK;
    std::string detail;         // libcurl's error buffer (may be empty)
    long os_errno = 0;          // CURLINFO_OS_ERRNO
    std::string url;            // the URL being fetched
    bool answer_started = false;  // a status line had arrived
    bool body_too_large = false;  // our write callback refused more bytes
    bool stopped = false;         // a streaming caller's sink ended the exchange
    std::size_t max_body = 0;
};

HttpError transfer_error(TransferFailure const& failure);

// The chain for a body larger than the cap.
HttpError body_too_large(std::string const& url, std::size_t max_body);

}  // namespace corbelwick::platform::http
