// The usage-event report: one HTTPS POST of a small JSON object. Nothing in
// the application calls it; it blocks, so it belongs on a worker thread.
#pragma once

#include <cstdint>
#include <string>

namespace ziruduz {

// Members in the order they are written.
struct EventData {
    std::string sr = "1680x1050";
    std::string n = "CallDozeri";
    std::string u; // site address followed by the reported text
    std::string d; // the service's domain name
    std::string r; // site address
    // "p" and "$" are always empty objects, "h" is always 1.
    int h = 1;
};

// Run-time settings, read from the environment at each call:
//   ZIRUDUZ_EVENT_URL     site address (https, ends in '/'), default below
//   ZIRUDUZ_EVENT_DOMAIN  domain name, default below
//   ZIRUDUZ_EVENT_TOKEN   bearer token, default the placeholder
//   ZIRUDUZ_EVENT_CAINFO  CA bundle to trust instead of the system's
struct EventSettings {
    std::string site = "https://events.example.org/";
    std::string domain = "events.example.org";
    std::string token = "fill_in_api_key";
    std::string ca_file;
    // Bounds of one report: the connection (TCP and TLS handshake) and the
    // whole exchange. A service that never answers must not hold the worker
    // thread that sends the report.
    long connect_timeout_ms = 10000;
    long total_timeout_ms = 30000;

    static EventSettings from_env();
};

EventData make_event_data(const EventSettings &settings, const std::string &text);
// The JSON text of the body, members in order.
std::string to_json(const EventData &data);
// scheme://authority of the site address followed by "/api/event".
std::string event_endpoint(const std::string &site);

// POSTs the event for `text`; returns the response's status code, or 400
// when no response arrives (cannot send, connection or TLS failure).
std::uint16_t post_event(const std::string &text);
std::uint16_t post_event(const std::string &text, const EventSettings &settings);

} // namespace ziruduz
