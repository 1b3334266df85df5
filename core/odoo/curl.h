// Owners of libcurl's handles, for every part that speaks HTTP.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace qv {

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace qv
