// Texts and limits that several parts of the knock client share.
//
// The project's web address (usage banner) and the built-in IP-echo hosts
// live here and nowhere else: they are neutral placeholders under the
// reserved example.org domain until real hosts are chosen.
#pragma once

#define DOZERI_PROG_NAME "dozeri"
#define DOZERI_VERSION "2.6.11"
#define DOZERI_DESCRIPTION "Single Packet Authorization client"
#define DOZERI_WEB_ADDRESS "https://ziruduz.example.org"

// Built-in IP-echo service: asked on port 80 (and over HTTPS for the default
// host) at HTTP_RESOLVE_PATH.
#define HTTP_RESOLVE_HOST "ipecho.example.org"
#define HTTP_BACKUP_RESOLVE_HOST "ipecho2.example.org"
#define HTTP_RESOLVE_PATH "/cgi-bin/myip"
#define HTTP_RESOLVE_URL_HTTPS "https://" HTTP_RESOLVE_HOST HTTP_RESOLVE_PATH

// "Dozeri/" + version unless the user gives another agent.
#define DOZERI_USER_AGENT_PREFIX "Dozeri/"

#define RC_FILE_NAME ".ziradova"
#define RC_TEMP_SUFFIX ".updated"
#define DEFAULT_STANZA "default"

#define DEFAULT_SPA_DST_PORT 62201

// Length limits (buffer sizes include the terminating NUL).
#define MAX_LINE_LEN 1024 // general path/text fields, rc lines
#define MAX_PATH_LEN 1024
#define MAX_SERVER_STR_LEN 50 // spa_server_str
#define MAX_IPV4_STR_LEN 16 // allow / spoof addresses
#define MAX_USERNAME_LEN 30 // spoof_user
#define MAX_GPG_KEY_ID 128 // gpg_recipient, gpg_signer
#define MAX_KEY_LEN 128 // key text: MAX_KEY_LEN + 1 bytes
#define MAX_B64_KEY_LEN 180 // Base64 key: MAX_B64_KEY_LEN + 1 bytes
#define HTTP_MAX_USER_AGENT_LEN 100
#define HTTP_MAX_REQUEST_LEN 2000 // http_proxy
#define MAX_RC_VAR_LEN 32 // qel_var_array names

// Ranges of numeric options.
#define MAX_PORT 65535
// The message decoder refuses a client timeout above this, so the command
// line and the rc file stop here too.
#define MAX_FW_TIMEOUT 65536
#define MAX_GEN_KEY_LEN 128
#define MAX_ICMP_TYPE 40
#define MAX_ICMP_CODE 15
#define MAX_RC_VERBOSE 4
