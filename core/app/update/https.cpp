/*
 * Fetches a URL over https with libcurl, either into memory or into an open file descriptor,
 * within a byte limit and until a stop is requested. Both public functions fill a Sink and hand it
 * to perform, which runs the transfer on the calling thread. While it runs, on_data stores the
 * bytes and notes in the Sink why it gave up; perform then turns those notes and libcurl's result
 * into one error, or returns the HTTP status.
 */
#include "core/app/update/https.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/odoo/curl.h"

namespace qv::update {

namespace {

// Bytes go to `body` when it is set, otherwise to `fd`, which the caller owns and which is not
// closed here. too_big and write_errno keep the reason for an abort, since libcurl reports both as
// the same write error.
struct Sink {
    std::size_t max_bytes = 0;
    std::size_t received = 0;
    bool too_big = false;
    std::string* body = nullptr;
    int fd = -1;
    int write_errno = 0;
};

// Returning anything but the full length makes libcurl abort the transfer.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t len = size * n;
    // Counts what really arrives, as a server need not announce a length. With a limit of 100 and
    // 90 received, a block of 16 is refused whole, while one of 10 still fits.
    if (sink->received + len > sink->max_bytes) {
        sink->too_big = true;
        return 0;
    }
    sink->received += len;
    if (sink->body) {
        sink->body->append(data, len);
        return len;
    }
    std::size_t done = 0;
    while (done < len) {
        // A write may take only part of the block, so the loop goes on from `done`, and a signal's
        // interruption is simply retried. A result of 0 leaves no errno, so EIO stands in for it;
        // without that the loop could spin forever.
        const ssize_t w = ::write(sink->fd, data + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            sink->write_errno = w < 0 ? errno : EIO;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    return len;
}

// A nonzero answer ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

Result<long> perform(const std::string& url, Sink& sink, const HttpsOptions& options) {
    if (!url.starts_with("https://")) return fail(fmt::format("solo se descarga por https: {}", url));
    CurlHandle c(curl_easy_init());
    if (!c) return fail("no se pudo preparar la descarga");
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* h = c.get();
    // The chain stops at the first option refused, and no transfer starts without all of them.
    // Redirects need their own protocol limit, or an https address could lead on to plain http.
    // NOSIGNAL keeps libcurl's timeouts from using signals, which do not suit a program with
    // several threads.
    bool ok =
        curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeout_secs) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_secs) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes)) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
    if (ok && options.ca_file) ok = curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
    // libcurl calls this about once a second even while nothing arrives.
    if (ok && options.stop.stop_possible())
        ok = curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&options.stop)) ==
                 CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ok) return fail("no se pudo preparar la descarga");
    // A stop already requested ends things here, before any connection is opened.
    if (options.stop.stop_requested()) return fail("descarga cancelada: el programa se cierra");
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("descarga cancelada: el programa se cierra");
    // The Sink's notes are checked before the general rc test: a refused block also gives rc an
    // error, and would otherwise be reported as an unreachable server.
    if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED)
        return fail(fmt::format("la descarga pasa de {} bytes", sink.max_bytes));
    if (sink.write_errno)
        return fail(ErrorCode::update_not_written,
                    fmt::format("no se pudo escribir la descarga: {}", std::strerror(sink.write_errno)));
    // libcurl may leave errbuf empty, and then its generic text for the code is used.
    if (rc != CURLE_OK)
        return fail(ErrorCode::update_unreachable,
                    fmt::format("{}: {}", url, errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

// Succeeds with any HTTP status, a 404 included, so the caller must look at answer.status before
// using the body.
Result<HttpsAnswer> https_get(const std::string& url, std::size_t max_bytes, const HttpsOptions& options) {
    HttpsAnswer answer;
    Sink sink{.max_bytes = max_bytes, .body = &answer.body};
    auto status = perform(url, sink, options);
    if (!status) return std::unexpected(status.error());
    answer.status = *status;
    return answer;
}

// The body is written before the status is checked, so after an error `fd` may hold part of a file
// or a server's error page. Its content counts only when this succeeds.
Status<> https_download(const std::string& url, std::size_t max_bytes, int fd, const HttpsOptions& options) {
    Sink sink{.max_bytes = max_bytes, .fd = fd};
    auto status = perform(url, sink, options);
    if (!status) return std::unexpected(status.error());
    if (*status != 200)
        return fail(ErrorCode::update_server, fmt::format("{}: el servidor respondió {}", url, *status),
                    Json{{"status", *status}});
    return {};
}

}  // namespace qv::update
