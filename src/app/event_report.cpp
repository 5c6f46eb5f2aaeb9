/*
 * Sends one usage event as an HTTPS POST. from_env lays environment variables over the built-in
 * settings, make_event_data fills the event from the site and the reported text, to_json writes it
 * in a fixed member order, and event_endpoint derives the URL from the site's scheme and
 * authority. post_event runs one libcurl request with bearer authorization, HTTPS only, no
 * redirects, peer and host verification and both timeouts, and it returns 400 for every failure.
 */
#include "event_report.h"

#include <cstdlib>
#include <memory>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace ziruduz {

namespace {

std::string env_or(const char *name, const std::string &fallback)
{
    const char *v = std::getenv(name);
    // An unset and an empty variable both fall back, so setting ZIRUDUZ_EVENT_URL to nothing keeps
    // the default site.
    return (v && *v) ? std::string(v) : fallback;
}

// The response body is not read; it is consumed so that curl does not
// write it to stdout.
size_t discard(char *, size_t size, size_t nmemb, void *) { return size * nmemb; }

struct CurlFree {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

void global_init_once()
{
    // The language runs the static's initializer once, even when several threads make the first
    // call together.
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// Returned for every failure that happens before a status is read.
constexpr std::uint16_t kNoResponse = 400;

} // namespace

EventSettings EventSettings::from_env()
{
    EventSettings s;
    s.site = env_or("ZIRUDUZ_EVENT_URL", s.site);
    s.domain = env_or("ZIRUDUZ_EVENT_DOMAIN", s.domain);
    s.token = env_or("ZIRUDUZ_EVENT_TOKEN", s.token);
    s.ca_file = env_or("ZIRUDUZ_EVENT_CAINFO", s.ca_file);
    return s;
}

EventData make_event_data(const EventSettings &settings, const std::string &text)
{
    EventData d;
    d.u = settings.site + text;
    d.d = settings.domain;
    d.r = settings.site;
    return d;
}

std::string to_json(const EventData &data)
{
    nlohmann::ordered_json j;
    j["sr"] = data.sr;
    j["n"] = data.n;
    j["u"] = data.u;
    j["d"] = data.d;
    j["r"] = data.r;
    // p and $ are written as empty objects, not null.
    j["p"] = nlohmann::ordered_json::object();
    j["$"] = nlohmann::ordered_json::object();
    j["h"] = data.h;
    return j.dump();
}

std::string event_endpoint(const std::string &site)
{
    std::size_t scheme = site.find("://");
    std::size_t authority_start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t path = site.find_first_of("/?#", authority_start);
    return site.substr(0, path) + "/api/event";
}

std::uint16_t post_event(const std::string &text)
{
    return post_event(text, EventSettings::from_env());
}

std::uint16_t post_event(const std::string &text, const EventSettings &settings)
{
    global_init_once();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        return kNoResponse;

    const std::string body = to_json(make_event_data(settings, text));
    const std::string url = event_endpoint(settings.site);
    const std::string auth = "Authorization: Bearer " + settings.token;

    curl_slist *raw = curl_slist_append(nullptr, auth.c_str());
    // `headers` owns the list as soon as it exists, so every early return below frees it.
    std::unique_ptr<curl_slist, SlistFree> headers(raw);
    if (!raw)
        return kNoResponse;
    // Appending to an existing list returns its head; null means the append failed, and the list
    // already built is still freed by `headers`.
    raw = curl_slist_append(headers.get(), "Content-Type: application/json");
    if (!raw)
        return kNoResponse;

    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only HTTPS; the bearer token must never travel in the clear, and
    // redirects are not followed so it cannot be sent elsewhere.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    // Keeps curl from using signals for its timeouts, as required on a worker thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, settings.total_timeout_ms);

    if (curl_easy_perform(c) != CURLE_OK)
        return kNoResponse;
    long status = 0;
    // A status of zero means no HTTP response code was received.
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0)
        return kNoResponse;
    return static_cast<std::uint16_t>(status);
}

} // namespace ziruduz
