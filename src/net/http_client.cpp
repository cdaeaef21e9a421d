/*
 * Runs blocking HTTP requests on pooled libcurl handles. A request leases a handle together with
 * the context built from the current endpoints record, sets its options afresh, and lets the
 * callbacks fill one transfer state, which is turned into a response or an error text at the end.
 * Callbacks can abort a transfer, and they leave a flag behind so that the cause can be told apart
 * from a network failure. When the endpoints record is replaced, new requests get a new context
 * while running ones keep theirs alive. A handle has to be cleaned up before the context whose
 * share it uses is released.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include "net/endpoints.h"
#include "platform/unicode.h"

namespace qv::http {

namespace {

// The front loses spaces and tabs; the back also loses the CR and LF that end a header line, so "
// 12\r\n" gives "12". The result is a view into the caller's buffer.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl copies each string into the list, so `items` need not outlive it. No items gives a null
// list, which perform() uses to skip the option.
SlistPtr make_slist(const std::vector<std::string>& items) {
    curl_slist* list = nullptr;
    for (const auto& item : items) list = curl_slist_append(list, item.c_str());
    return SlistPtr(list, curl_slist_free_all);
}

// Everything built from one endpoints record: the share of DNS answers and
// TLS sessions, the extra CA certificates and the resolve lists. Replaced
// (for later requests) when the process-wide endpoints change.
struct Context {
    // Holding the record also keeps its address from being reused, so the pointer comparison in
    // Client::acquire cannot mistake a new record for this one.
    std::shared_ptr<const Endpoints> endpoints;
    // Null when libcurl could not create it; requests then run without sharing.
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, indexed by libcurl's own enumeration, so DNS and TLS
    // session access do not block each other.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Owned references, freed by the destructor.
    std::vector<X509*> extra_cas;
    // While this is set, perform() fails each request made with this context instead of connecting
    // without the configured certificates.
    std::string ca_error;  // set when ca_file could not be loaded
    SlistPtr resolve{nullptr, curl_slist_free_all};
    SlistPtr connect_to{nullptr, curl_slist_free_all};

    explicit Context(std::shared_ptr<const Endpoints> ep) : endpoints(std::move(ep)) {
        share = curl_share_init();
        if (share != nullptr) {
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Context::lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Context::unlock);
            // The lock callbacks find the mutexes through this pointer, so the object must stay at
            // one address; it is held by shared_ptr and cannot be copied.
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            // Connections are not shared: libcurl does not support sharing them
            // between concurrent threads. Each pooled handle keeps its own.
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        resolve = make_slist(endpoints->resolve);
        connect_to = make_slist(endpoints->connect_to);
        if (!endpoints->ca_file.empty()) load_extra_cas(endpoints->ca_file);
    }

    // The share goes first, while the mutexes that its lock callbacks use still exist. libcurl
    // refuses to free a share that a handle still uses, hence the cleanup order in Client.
    ~Context() {
        if (share != nullptr) curl_share_cleanup(share);
        for (X509* c : extra_cas) X509_free(c);
    }

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void load_extra_cas(const std::string& file) {
        BIO* bio = BIO_new_file(file.c_str(), "r");
        if (bio == nullptr) {
            ca_error = "The extra CA file " + file + " could not be opened.";
            // OpenSSL's error queue belongs to the thread; an entry left here could be taken for
            // the failure of a later TLS call.
            ERR_clear_error();
            return;
        }
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            extra_cas.push_back(cert);
        BIO_free(bio);
        ERR_clear_error();  // the loop ends with a "no start line" error
        if (extra_cas.empty())
            ca_error = "The extra CA file " + file + " holds no PEM certificate.";
    }

    // The access mode is ignored: shared access takes the same exclusive lock, so the matching
    // unlock needs no record of the mode.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Context*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Context*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
    }
};

// Trusts the extra CA certificates beside the ones libcurl loaded from the
// system bundle, for each new TLS connection.
CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* user) {
    auto* context = static_cast<Context*>(user);
    // libcurl hands over the SSL_CTX of the connection being set up. Adding to its store extends
    // the trust loaded so far and does not replace it.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
    // The store takes its own reference to each certificate, so the context keeps ownership and
    // can offer the same ones to later connections.
    for (X509* cert : context->extra_cas) {
        // A certificate already in the store (a cached store reused by a
        // later connection) is not an error.
        X509_STORE_add_cert(store, cert);
    }
    ERR_clear_error();
    return CURLE_OK;
}

// A pooled easy handle, with the context it was set up for.
struct Lease {
    // Null when curl_easy_init failed; perform() reports that, and release() then has nothing to
    // return.
    CURL* easy = nullptr;
    // Keeps the share, the lists and the certificates alive for the whole request, even if the
    // client moves on to a new context meanwhile.
    std::shared_ptr<Context> context;
};

// The handle pool. Handles in `idle_` belong to the share of `context_`, so the two are changed
// together under the mutex.
class Client {
public:
    // Runs once, under the thread-safe initialisation of the static in client(), before the first
    // handle is created.
    Client() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    Lease acquire() {
        // Fetched before taking `mutex_`, so a first load of the endpoints file does not hold up
        // other threads that are returning handles.
        std::shared_ptr<const Endpoints> ep = endpoints();
        std::lock_guard lock(mutex_);
        // Compares pointers, not contents: a replaced record with equal values still leads to a
        // new context.
        if (!context_ || context_->endpoints != ep) {
            // Idle handles are attached to the old share and must be gone before the assignment
            // below may drop the last reference to it.
            for (CURL* e : idle_) curl_easy_cleanup(e);
            idle_.clear();
            context_ = std::make_shared<Context>(std::move(ep));
        }
        Lease lease{nullptr, context_};
        if (!idle_.empty()) {
            // The most recently used handle is taken first, as its kept connection is the most
            // likely to be still open.
            lease.easy = idle_.back();
            idle_.pop_back();
        } else {
            lease.easy = curl_easy_init();
        }
        return lease;
    }

    void release(Lease& lease) {
        if (lease.easy == nullptr) return;
        std::lock_guard lock(mutex_);
        // A handle leased before the context changed is closed here; pooling it would carry the
        // old share into later requests.
        if (lease.context == context_ && idle_.size() < kMaxIdle) {
            idle_.push_back(lease.easy);
        } else {
            curl_easy_cleanup(lease.easy);
        }
        lease.easy = nullptr;
        // Dropped after the handle has been pooled or closed, because this may be the last
        // reference and destroy the share.
        lease.context.reset();
    }

private:
    // Enough for the widest download fan-out; more concurrent requests still
    // work, their handles are just not kept.
    static constexpr std::size_t kMaxIdle = 32;
    std::mutex mutex_;
    std::shared_ptr<Context> context_;
    std::vector<CURL*> idle_;  // most recently used last
};

Client& client() {
    // Never destroyed: requests may still run on other threads at exit.
    static Client* c = new Client();
    return *c;
}

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Null for text that libcurl cannot parse as an absolute address. The view is copied to a string
// because the C interface needs a terminating NUL.
UrlPtr parse_url(std::string_view url) {
    UrlPtr u(curl_url(), curl_url_cleanup);
    if (u && curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) u.reset();
    return u;
}

// Empty both for an absent part and for a failure. libcurl allocates the text, so it is copied out
// and released with curl_free.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// A Location value resolved against the address that answered with it, the
// way libcurl does before it follows; nothing when it is no valid address.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
    UrlPtr u = parse_url(base);
    // Setting a URL on a handle that already holds one resolves it as a relative reference: with
    // base path "/x/y", the Location "z" gives "/x/z". An absolute Location replaces the base.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::string out = url_part(u.get(), CURLUPART_URL);
    if (out.empty()) return std::nullopt;
    return out;
}

// Scheme, host and port (the default one when none is written) of both
// addresses match.
bool same_origin(std::string_view a, std::string_view b) {
    UrlPtr ua = parse_url(a);
    UrlPtr ub = parse_url(b);
    // An address that cannot be parsed matches nothing, not even itself.
    if (!ua || !ub) return false;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        // With this flag an https address without a port reports 443, so it matches the same
        // address with ":443" written out.
        const unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        std::string pa = url_part(ua.get(), part, flags);
        std::string pb = url_part(ub.get(), part, flags);
        // A part missing from `a` counts as a mismatch, so two addresses that both lack a host are
        // not equal.
        if (pa.empty() || !qv::ascii_iequals(pa, pb)) return false;
    }
    return true;
}

// The status of an "HTTP/1.1 307 Temporary Redirect" line; 0 when unreadable.
long status_of_line(std::string_view line) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long status = 0;
    auto digits = line.substr(space + 1);
    // Reads at most three characters after the first space: "HTTP/2 200" gives 200 even though
    // HTTP/2 sends no phrase.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + std::min<std::size_t>(3, digits.size()), status);
    return ec == std::errc() ? status : 0;
}

// 304 is left out because it says the caller's copy is still current and does not send the client
// elsewhere.
bool is_redirect_status(long status) { return status >= 300 && status <= 399 && status != 304; }

// State of one transfer, shared with the callbacks.
struct Transfer {
    // Borrowed from the caller of perform(), which blocks until the transfer is over.
    const Request* request = nullptr;
    const StreamHandlers* handlers = nullptr;  // none: collect the body
    CURL* easy = nullptr;
    Response response;
    bool head_delivered = false;
    bool stopped_by_receiver = false;
    bool cancelled = false;
    bool too_large = false;
    // Body bytes seen so far. Counted here because a streamed body is not collected and has no
    // size to ask for.
    std::uint64_t received = 0;
    // The address the response being read came from, and its status.
    std::string current_url;
    // Zero until a status line has been read, which is_redirect_status does not count as a
    // redirect.
    long current_status = 0;
    std::string refused_redirect;  // the error text of a redirect not followed

    // Called before the first body byte and after a body-less transfer.
    bool deliver_head() {
        if (head_delivered) return true;
        // Set before the checks, so a refused head is not offered to the receiver a second time.
        head_delivered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
            response.url = url;
        // A declared length over the limit ends the transfer before any body is passed on. A HEAD
        // reply is exempt: its Content-Length describes a body that is not sent.
        if (request->max_body_bytes && request->method != "HEAD") {
            auto declared = response.content_length();
            if (declared && *declared > *request->max_body_bytes) {
                too_large = true;
                return false;
            }
        }
        if (handlers != nullptr && handlers->on_head && !handlers->on_head(response)) {
            stopped_by_receiver = true;
            return false;
        }
        return true;
    }
};

// libcurl calls this once per header line, status lines and the closing blank line included.
// Returning a number other than the bytes offered aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Clearing on each status line leaves the headers of the last response in the chain, so a
    // redirect's headers do not mix with those of its target.
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx reply).
        t->response.headers.clear();
        t->current_status = status_of_line(line);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        auto name = trim(line.substr(0, colon));
        auto value = trim(line.substr(colon + 1));
        // Checked before libcurl has the whole head, so a refused target is
        // never contacted.
        if (t->request->redirects == Redirects::SameOrigin && is_redirect_status(t->current_status) &&
            qv::ascii_iequals(name, "Location")) {
            auto target = resolve_location(t->current_url, value);
            // An https target is required even between matching origins, so a chain that starts on
            // plain http is refused as well.
            if (!target || !target->starts_with("https://") || !same_origin(t->current_url, *target)) {
                t->refused_redirect = refused_redirect_text(t->current_url, target.value_or(std::string(value)));
                // Not the byte count, so libcurl stops with a write error; perform() reports the
                // stored text instead of that error.
                return 0;
            }
            // The next hop is compared with this address, and a relative Location in it is
            // resolved against it.
            t->current_url = *target;
        }
        // Copied into strings because the views point into libcurl's buffer, valid only during
        // this call.
        t->response.headers.emplace_back(std::string(name), std::string(value));
    }
    return size * count;
}

// Gets the body in pieces of whatever size arrives. The head is delivered first, so a receiver
// sees on_head before any on_data.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
    if (t->request->cancel != nullptr && t->request->cancel->load()) {
        t->cancelled = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += n;
    // Catches bodies without a declared length, such as chunked ones. With a limit of 100 and
    // pieces of 60 and 60 bytes, the second makes 120 and is dropped whole; exactly 100 bytes
    // pass.
    if (t->request->max_body_bytes && t->received > *t->request->max_body_bytes) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->handlers != nullptr) {
        if (t->handlers->on_data && !t->handlers->on_data(std::string_view(data, n))) {
            t->stopped_by_receiver = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        t->response.body.append(data, n);
    }
    return n;
}

// libcurl also calls this while no data moves, so a stalled connection can be cancelled without
// waiting for the next body piece. A non-zero return aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->cancel != nullptr && t->request->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// Shared by send(), which passes no handlers and gets the body in the response, and
// send_streaming(), where the body goes to the handlers and the response's own body stays empty.
// An HTTP error status is a normal result here; the error side is for transfers that failed or
// were stopped.
std::expected<Response, std::string> perform(const Request& request,
                                             const StreamHandlers* handlers) {
    Lease lease = client().acquire();
    // Returns the handle on each exit path below, exceptions included.
    struct Releaser {
        Lease& lease;
        ~Releaser() { client().release(lease); }
    } releaser{lease};

    // Error texts use this form, so the query and any user name or password in the address stay
    // out of them.
    const std::string where = redact_url(request.url);
    if (lease.easy == nullptr)
        return std::unexpected("The HTTP client could not be set up for " + where + ".");
    if (!lease.context->ca_error.empty()) return std::unexpected(lease.context->ca_error);

    CURL* easy = lease.easy;
    // Clears options left by the previous request but keeps the handle's open connections, caches
    // and share, which is what makes pooling worthwhile.
    curl_easy_reset(easy);

    Transfer t;
    t.request = &request;
    t.handlers = handlers;
    t.easy = easy;
    // The first redirect is judged against the address requested; on_header moves it on from
    // there.
    t.current_url = request.url;
    // Starts empty so that a failure for which libcurl writes no detail can be recognised below.
    char errbuf[CURL_ERROR_SIZE] = "";

    // Caller headers; "Expect:" switches off libcurl's 100-continue wait for
    // larger bodies unless the caller asked for it.
    std::vector<std::string> header_lines;
    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        has_expect = has_expect || qv::ascii_iequals(name, "Expect");
        // "Name;" is libcurl's way to send a header with an empty value.
        header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_expect) header_lines.emplace_back("Expect:");
    SlistPtr header_list = make_slist(header_lines);

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    // Stops libcurl from using signals for its timeouts, which is required when requests run on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (lease.context->share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, lease.context->share);
    // Limits both the first address and, through the next option, redirect targets to HTTP;
    // libcurl supports other schemes such as file.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // In the same-origin mode libcurl still does the following; on_header vetoes a target before
    // it is contacted. With Redirects::Return the 3xx reply itself is the result.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.redirects == Redirects::Return ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
    // Ends a transfer that stays below this rate for the low-speed time, so a stalled download
    // fails even when the request has no overall timeout.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kLowSpeedTime.count()));
    // libcurl reads 0 as "no timeout", so a zero or negative value is raised to 1 ms to expire
    // almost at once.
    if (request.timeout)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(1, request.timeout->count())));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
    if (lease.context->resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, lease.context->resolve.get());
    if (lease.context->connect_to)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, lease.context->connect_to.get());
    if (!lease.context->extra_cas.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_cas);
        // A raw pointer is enough because the lease holds the context until the transfer has
        // ended.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, lease.context.get());
    }

    // Method names are compared exactly, in upper case. A body given with GET or HEAD is not sent.
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "POST" && request.body.empty()) {
        // A body-less DELETE (or PUT) is a header-only request: no form
        // content type, no Content-Length: 0.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        // libcurl does not copy these bytes; they stay valid because `request` outlives this
        // blocking call. The explicit size lets the body contain NUL bytes. An empty POST also
        // comes here and sends a length of 0.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // libcurl leaves the progress callback off by default, so it is enabled only when there is a
    // cancel flag to watch.
    if (request.cancel != nullptr) {
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    }

    CURLcode rc = curl_easy_perform(easy);
    // Covers replies without body bytes, such as 204 or HEAD. The result can be ignored because a
    // refusal sets a flag that is tested below.
    if (rc == CURLE_OK && !t.head_delivered) t.deliver_head();

    // The handle goes back to the pool; nothing of this request may stay in
    // it (the header list and error buffer die with this call).
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

    // The flags come before `rc`: an abort by a callback reaches `rc` as a generic write or
    // callback error, and a refusal from the call above leaves it at CURLE_OK.
    if (!t.refused_redirect.empty()) return std::unexpected(std::move(t.refused_redirect));
    if (t.cancelled) return std::unexpected(std::string(kCancelled));
    if (t.too_large)
        return std::unexpected("The response from " + where + " is larger than the limit of " +
                               std::to_string(*request.max_body_bytes) + " bytes.");
    if (t.stopped_by_receiver) return std::unexpected(std::string(kStoppedByReceiver));
    if (rc != CURLE_OK) {
        // The buffer holds the specific message when libcurl wrote one; otherwise the generic text
        // for the code is used.
        std::string detail = errbuf[0] != '\0' ? std::string(trim(errbuf)) : curl_easy_strerror(rc);
        return std::unexpected("The request to " + where + " failed: " + detail);
    }
    return std::move(t.response);
}

}  // namespace

// Names compare without regard to case, and the first of several equal headers wins.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (qv::ascii_iequals(k, name)) return v;
    return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
    auto v = header("Content-Length");
    if (!v || v->empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // The whole value must be one number that fits 64 bits: "12, 12", "-1" and an overflowing
    // value all count as no length.
    if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
    return n;
}

std::expected<Response, std::string> send(const Request& request) {
    return perform(request, nullptr);
}

std::expected<Response, std::string> send_streaming(const Request& request,
                                                    const StreamHandlers& handlers) {
    return perform(request, &handlers);
}

// Both addresses are redacted, since a redirect target can carry tokens in its query.
std::string refused_redirect_text(std::string_view from, std::string_view to) {
    return "Refused to follow a redirect from " + redact_url(from) + " to " + redact_url(to) +
           " for a request that carries credentials.";
}

// Returns an empty view for a code not in the table, which status_text uses to leave the phrase
// out.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

std::string undecodable_body_text(std::string_view reader_error) {
    return "The reply could not be decoded: " + std::string(reader_error);
}

// 404 gives "404 Not Found"; a code without a phrase, such as 599, gives just "599" with no
// trailing space.
std::string status_text(long status) {
    std::string out = std::to_string(status);
    if (auto reason = reason_phrase(status); !reason.empty()) {
        out += ' ';
        out += reason;
    }
    return out;
}

std::string status_error_text(long status, std::string_view url) {
    return "HTTP status " + status_text(status) + " for " + redact_url(url);
}

std::string redact_url(std::string_view url) {
    std::string_view rest = url;
    std::size_t cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    std::size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos) return std::string(rest);
    std::size_t auth_begin = scheme_end + 3;
    std::size_t auth_end = rest.find('/', auth_begin);
    // The authority ends at the first "/" after the scheme, so an "@" in the path is not taken for
    // the end of a user name.
    std::string_view authority =
        rest.substr(auth_begin, auth_end == std::string_view::npos ? auth_end : auth_end - auth_begin);
    // The last "@" is used, so a password that itself contains "@" is removed completely.
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(rest);
    std::string out(rest.substr(0, auth_begin));
    out += authority.substr(at + 1);
    if (auth_end != std::string_view::npos) out += rest.substr(auth_end);
    return out;
}

// Keeps the status and the bytes received even when the transfer ends in an error, which send()
// would drop. `status` stays empty if no response head was delivered.
KeptReply send_keeping_body(const Request& request, bool refused_body) {
    std::optional<long> status;
    std::string body;
    StreamHandlers handlers;
    handlers.on_head = [&](const Response& head) {
        status = head.status;
        // Without `refused_body`, a reply that is not ok() is stopped at its head: `sent` then
        // holds the stopped-by-receiver error while `status` still tells the code.
        return refused_body || head.ok();
    };
    handlers.on_data = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    // The handlers capture locals by reference, which works because this call returns only after
    // the transfer is over.
    auto sent = send_streaming(request, handlers);
    return KeptReply{status, std::move(body), std::move(sent)};
}

}  // namespace qv::http
