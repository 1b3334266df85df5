// Downloads for the updater: https only (redirects too), with a size cap. Blocking; any thread
// except the main one.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/common/result.h"

namespace qv::update {

struct HttpsOptions {
    // Trust these certificates instead of the system's (a test's own authority).
    std::optional<std::filesystem::path> ca_file;
    long timeout_secs = 600;
    long connect_timeout_secs = 20;
    // A request ends the transfer under way (within about a second): the program is quitting.
    std::stop_token stop;
};

struct HttpsAnswer {
    long status = 0;
    std::string body;
};

// GET `url` into memory; more than `max_bytes` fails.
Result<HttpsAnswer> https_get(const std::string& url, std::size_t max_bytes, const HttpsOptions& options);
// GET `url` into the open file `fd`; a status other than 200, or more than `max_bytes`, fails.
Status<> https_download(const std::string& url, std::size_t max_bytes, int fd, const HttpsOptions& options);

}  // namespace qv::update
