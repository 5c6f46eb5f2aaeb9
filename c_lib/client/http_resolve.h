// Learning the user's external IPv4 address from an IP-echo web service:
// plain HTTP by the client itself, or HTTPS through a download program.
#pragma once

#include "client_options.h"

// A resolve URL split into its parts.
struct url {
    char port[6]; // up to 5 digits
    char host[257]; // at most 255 characters
    char path[1025]; // at most 1024 characters
};

// Bound on one IP-echo exchange and on the download program's run.
constexpr int RESOLVE_TIMEOUT_MS = 10000;
// Largest response kept (the buffer holds this plus a NUL).
constexpr int RESOLVE_MAX_RESPONSE = 1999;

// Splits res_url (removing one trailing '/' from it in place). 0, or -1
// after logging. A URL beginning with '-' is refused, so it can never reach
// the download program as an option.
int parse_url(char *res_url, url *u);

// One plain-HTTP exchange with the parsed URL's host: 1 with
// opts->allow_ip_str set, -1 after logging.
int try_url(const url *u, client_options *opts);

// 1 with opts->allow_ip_str set, -1 after logging.
int resolve_ip_http(client_options *opts);
int resolve_ip_https(client_options *opts);

// The leading run of digits and dots of text (at most 16 characters) into
// run (17 bytes); true when it reads as four decimal numbers each at most
// 255 separated by dots (anything after the fourth number is ignored).
bool ipv4_answer(const char *text, char *run);

// An IP-echo response (NUL-terminated): the body after the header's blank
// line must begin with an IPv4 address (see ipv4_answer; run is 17 bytes).
// 1 when it does, -1 when the body holds none (run has what was read), 0
// when the header has no end.
int http_answer(const char *response, char *run);
