// The options record of one knock-client call and the rc-variable positions.
//
// One record per call of dozeri_command: config_init (client_config.h) clears
// and fills it from the command line and the rc file; later steps read it.
// Fixed texts include their NUL and are always filled with strlcpy, so a
// longer value is cut silently to the field size minus one.
//
// resolve_url and wget_bin are owned heap texts (malloc): release
// them with free(). free_configs (the knock sequence's clean-up) frees them
// and wipes key, key_base64, hmac_key, hmac_key_base64, gpg_recipient,
// gpg_signer, gpg_home_dir and server_command over their whole sizes.
//
// Shared constants (version, program name, the usage banner's web address,
// the IP-echo hosts) are in client_constants.h, one place for each.
#pragma once

#include <cstdint>

#include "client_constants.h"

struct client_options {
    char access_str[MAX_LINE_LEN];
    char rc_file[MAX_PATH_LEN];
    char key_gen_file[MAX_PATH_LEN];
    char server_command[MAX_LINE_LEN];
    char get_key_file[MAX_PATH_LEN];
    char get_hmac_key_file[MAX_PATH_LEN];
    char save_packet_file[MAX_PATH_LEN];
    int save_packet_append;
    int show_last;
    int run_last;
    char args_save_file[MAX_PATH_LEN];
    int no_save_args;
    int use_hmac;
    char spa_server_str[MAX_SERVER_STR_LEN];
    char allow_ip_str[MAX_IPV4_STR_LEN];
    char spoof_ip_src_str[MAX_IPV4_STR_LEN];
    char spoof_user[MAX_USERNAME_LEN];
    int rand_port;
    char gpg_recipient[MAX_GPG_KEY_ID];
    char gpg_signer[MAX_GPG_KEY_ID];
    char gpg_home_dir[MAX_PATH_LEN];
    char gpg_exe[MAX_PATH_LEN];
    char key[MAX_KEY_LEN + 1];
    char key_base64[MAX_B64_KEY_LEN + 1];
    int key_len; // 0: the library's default
    char hmac_key[MAX_KEY_LEN + 1];
    char hmac_key_base64[MAX_B64_KEY_LEN + 1];
    int hmac_key_len; // 0: the library's default for hmac_type
    int have_key;
    int have_base64_key;
    int have_hmac_key;
    int have_hmac_base64_key;
    int hmac_type; // qel_hmac_type; 0 = none chosen
    char nat_access_str[MAX_LINE_LEN];
    int nat_local;
    int nat_port; // 0 = none
    int nat_rand_port;
    int resolve_ip_http_https;
    int resolve_http_only;
    char *resolve_url; // owned, or nullptr
    char http_user_agent[HTTP_MAX_USER_AGENT_LEN];
    std::uint8_t use_wget_user_agent;
    char *wget_bin; // owned, or nullptr
    char http_proxy[HTTP_MAX_REQUEST_LEN];
    int spa_proto; // 0 udp, 1 udpraw, 2 tcp, 3 tcpraw, 4 icmp, 5 http
    std::uint32_t spa_dst_port; // default 62201
    std::uint32_t spa_src_port; // 0 = chosen by the system
    std::int16_t digest_type; // qel_digest_type; 0 = library default
    int encryption_mode; // qel_enc_mode; 0 = library default
    int spa_icmp_type;
    int spa_icmp_code;
    std::uint8_t verbose;
    std::uint8_t version;
    std::uint8_t test;
    std::uint8_t use_gpg;
    std::uint8_t use_gpg_agent;
    std::uint8_t gpg_no_signing_pw;
    std::uint8_t key_gen;
    int time_offset_plus; // seconds
    int time_offset_minus; // seconds
    int fw_timeout; // -1 = not set
    std::uint8_t no_home_dir;
    std::uint8_t no_rc_file;
    char use_rc_stanza[MAX_LINE_LEN];
    std::uint8_t got_named_stanza;
    std::uint8_t save_rc_stanza;
    std::uint8_t force_save_rc_stanza;
    std::uint8_t stanza_list;
    int server_resolve_ipv4;
    int input_fd; // -1 none, 0 standard input
};

// Transport protocols (values of spa_proto).
enum {
    QEL_PROTO_UDP = 0,
    QEL_PROTO_UDP_RAW = 1,
    QEL_PROTO_TCP = 2,
    QEL_PROTO_TCP_RAW = 3,
    QEL_PROTO_ICMP = 4,
    QEL_PROTO_HTTP = 5,
};

// Positions of the rc variables: a variable's position selects its value
// rule and is its bit in rc_save_mask (a 64-bit set, bit n = position n).
enum rc_var_pos : unsigned {
    QEL_DIGEST_TYPE = 0,
    QEL_SPA_SERVER_PROTO,
    QEL_SPA_SERVER_PORT,
    QEL_SPA_SOURCE_PORT,
    QEL_FW_TIMEOUT,
    QEL_ALLOW_IP,
    QEL_TIME_OFFSET,
    QEL_ENCRYPTION_MODE,
    QEL_USE_GPG,
    QEL_USE_GPG_AGENT,
    QEL_GPG_NO_SIGNING_PW,
    QEL_GPG_RECIPIENT,
    QEL_GPG_SIGNER,
    QEL_GPG_HOMEDIR,
    QEL_GPG_EXE,
    QEL_SPOOF_USER,
    QEL_SPOOF_SOURCE_IP,
    QEL_ACCESS,
    QEL_SPA_SERVER,
    QEL_RAND_PORT,
    QEL_KEY,
    QEL_KEY_BASE64,
    QEL_GPG_SIGNING_PW,
    QEL_GPG_SIGNING_PW_BASE64,
    QEL_HMAC_DIGEST_TYPE,
    QEL_HMAC_KEY_BASE64,
    QEL_HMAC_KEY,
    QEL_USE_HMAC,
    QEL_USE_WGET_USER_AGENT,
    QEL_KEY_FILE,
    QEL_HMAC_KEY_FILE,
    QEL_NAT_ACCESS,
    QEL_HTTP_USER_AGENT,
    QEL_RESOLVE_URL,
    QEL_SERVER_RESOLVE_IPV4,
    QEL_NAT_LOCAL,
    QEL_NAT_RAND_PORT,
    QEL_NAT_PORT,
    QEL_VERBOSE,
    QEL_RESOLVE_IP_HTTP,
    QEL_RESOLVE_IP_HTTPS,
    QEL_RESOLVE_HTTP_ONLY,
    QEL_WGET_CMD,
    QEL_NO_SAVE_ARGS,
    QEL_RC_VAR_COUNT // 44
};

using rc_save_mask = std::uint64_t;

constexpr rc_save_mask rc_mask_bit(unsigned pos) { return pos < 64 ? (rc_save_mask{1} << pos) : 0; }
