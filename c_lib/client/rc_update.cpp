// Saving the current options as an rc stanza.
//
// The whole file is rewritten into "<rc path>.updated" and that copy then
// replaces the rc file with one rename, so the rc file is either the old one
// or the complete new one. The temporary file never outlives a failed save.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client_config.h"
#include "log_msg.h"
#include "platform.h"
#include "qel_util.h"
#include "rc_internal.h"
#include "trusted_file.h"

namespace {

bool is_protected(unsigned pos) {
    switch (pos) {
    case QEL_GPG_RECIPIENT:
    case QEL_GPG_SIGNER:
    case QEL_KEY:
    case QEL_KEY_BASE64:
    case QEL_GPG_SIGNING_PW:
    case QEL_GPG_SIGNING_PW_BASE64:
    case QEL_HMAC_KEY_BASE64:
    case QEL_HMAC_KEY:
        return true;
    default:
        return false;
    }
}

const char *yes_no(int flag) { return flag ? "Y" : "N"; }

// The largest unit that divides the offset keeps the digits within what
// parse_time_offset reads back (at most 65536 of a unit).
void format_time_offset(char *out, std::size_t size, const char *sign,
                        int seconds) {
    static constexpr struct { int secs; const char *suffix; } units[] = {
        {86400, "d"}, {3600, "h"}, {60, "m"}, {1, ""}};
    if (seconds == 0) {
        std::snprintf(out, size, "%s0", sign);
        return;
    }
    for (const auto &u : units) {
        if (seconds % u.secs == 0 && seconds / u.secs <= MAX_FW_TIMEOUT) {
            std::snprintf(out, size, "%s%d%s", sign, seconds / u.secs, u.suffix);
            return;
        }
    }
    std::snprintf(out, size, "%s%d", sign, seconds);
}

// Builds the written value of one variable. Returns false when the variable
// has no written form (the two GPG passwords).
bool var_value(unsigned pos, const client_options *opts, char *val,
               std::size_t size) {
    val[0] = '\0';
    switch (pos) {
    case QEL_DIGEST_TYPE:
        digest_inttostr(opts->digest_type, val, size);
        return true;
    case QEL_HMAC_DIGEST_TYPE:
        hmac_digest_inttostr(opts->hmac_type, val, size);
        return true;
    case QEL_SPA_SERVER_PROTO:
        proto_inttostr(opts->spa_proto, val, size);
        return true;
    case QEL_ENCRYPTION_MODE:
        enc_mode_inttostr(opts->encryption_mode, val, size);
        return true;
    case QEL_SPA_SERVER_PORT:
        std::snprintf(val, size, "%d", static_cast<int>(opts->spa_dst_port));
        return true;
    case QEL_SPA_SOURCE_PORT:
        std::snprintf(val, size, "%d", static_cast<int>(opts->spa_src_port));
        return true;
    case QEL_FW_TIMEOUT:
        std::snprintf(val, size, "%d", opts->fw_timeout);
        return true;
    case QEL_NAT_PORT:
        std::snprintf(val, size, "%d", opts->nat_port);
        return true;
    case QEL_TIME_OFFSET:
        if (opts->time_offset_minus != 0)
            format_time_offset(val, size, "-", opts->time_offset_minus);
        else
            format_time_offset(val, size, "", opts->time_offset_plus);
        return true;
    case QEL_VERBOSE: {
        int v = opts->verbose > MAX_RC_VERBOSE ? MAX_RC_VERBOSE : opts->verbose;
        if (v > 1)
            std::snprintf(val, size, "%d", v);
        else
            std::snprintf(val, size, "%s", v == 1 ? "Y" : "N");
        return true;
    }
    case QEL_USE_GPG: strlcpy(val, yes_no(opts->use_gpg), size); return true;
    case QEL_USE_GPG_AGENT: strlcpy(val, yes_no(opts->use_gpg_agent), size); return true;
    case QEL_GPG_NO_SIGNING_PW: strlcpy(val, yes_no(opts->gpg_no_signing_pw), size); return true;
    case QEL_RAND_PORT: strlcpy(val, yes_no(opts->rand_port), size); return true;
    case QEL_USE_HMAC: strlcpy(val, yes_no(opts->use_hmac), size); return true;
    case QEL_USE_WGET_USER_AGENT: strlcpy(val, yes_no(opts->use_wget_user_agent), size); return true;
    case QEL_SERVER_RESOLVE_IPV4: strlcpy(val, yes_no(opts->server_resolve_ipv4), size); return true;
    case QEL_NAT_LOCAL: strlcpy(val, yes_no(opts->nat_local), size); return true;
    case QEL_NAT_RAND_PORT: strlcpy(val, yes_no(opts->nat_rand_port), size); return true;
    case QEL_RESOLVE_HTTP_ONLY: strlcpy(val, yes_no(opts->resolve_http_only), size); return true;
    case QEL_NO_SAVE_ARGS: strlcpy(val, yes_no(opts->no_save_args), size); return true;
    case QEL_RESOLVE_IP_HTTP:
    case QEL_RESOLVE_IP_HTTPS:
        strlcpy(val, yes_no(opts->resolve_ip_http_https), size);
        return true;
    case QEL_ALLOW_IP: strlcpy(val, opts->allow_ip_str, size); return true;
    case QEL_SPOOF_SOURCE_IP: strlcpy(val, opts->spoof_ip_src_str, size); return true;
    case QEL_SPOOF_USER: strlcpy(val, opts->spoof_user, size); return true;
    case QEL_ACCESS: strlcpy(val, opts->access_str, size); return true;
    case QEL_SPA_SERVER: strlcpy(val, opts->spa_server_str, size); return true;
    case QEL_GPG_RECIPIENT: strlcpy(val, opts->gpg_recipient, size); return true;
    case QEL_GPG_SIGNER: strlcpy(val, opts->gpg_signer, size); return true;
    case QEL_GPG_HOMEDIR: strlcpy(val, opts->gpg_home_dir, size); return true;
    case QEL_GPG_EXE: strlcpy(val, opts->gpg_exe, size); return true;
    case QEL_KEY: strlcpy(val, opts->key, size); return true;
    case QEL_KEY_BASE64: strlcpy(val, opts->key_base64, size); return true;
    case QEL_HMAC_KEY: strlcpy(val, opts->hmac_key, size); return true;
    case QEL_HMAC_KEY_BASE64: strlcpy(val, opts->hmac_key_base64, size); return true;
    case QEL_KEY_FILE: strlcpy(val, opts->get_key_file, size); return true;
    case QEL_HMAC_KEY_FILE: strlcpy(val, opts->get_hmac_key_file, size); return true;
    case QEL_NAT_ACCESS: strlcpy(val, opts->nat_access_str, size); return true;
    case QEL_HTTP_USER_AGENT: strlcpy(val, opts->http_user_agent, size); return true;
    case QEL_RESOLVE_URL:
        strlcpy(val, opts->resolve_url ? opts->resolve_url : "", size);
        return true;
    case QEL_WGET_CMD:
        strlcpy(val, opts->wget_bin ? opts->wget_bin : "", size);
        return true;
    default:
        return false;
    }
}

// A line is written only when the reader takes it back: it must split into
// name and value and its value must pass the variable's rule. Checked on a
// scratch record so nothing of the caller's options changes.
bool reads_back(unsigned pos, const char *line) {
    rc_param param{};
    qel::wipe_guard param_guard(&param, sizeof(param));
    if (!is_rc_param(line, &param))
        return false;
    auto *scratch = static_cast<client_options *>(std::calloc(1, sizeof(client_options)));
    if (scratch == nullptr)
        return false;
    // VERBOSE changes the logger at once when read; keep this check silent.
    int verbosity = log_get_verbosity();
    log_set_verbosity(-1);
    bool ok = apply_rc_var(scratch, pos, param.val) == RC_APPLY_OK;
    log_set_verbosity(verbosity);
    std::free(scratch->resolve_url);
    std::free(scratch->wget_bin);
    qel::secure_wipe(scratch, sizeof(*scratch));
    std::free(scratch);
    return ok;
}

void write_marked_vars(std::FILE *f, const client_options *opts,
                       rc_save_mask mask) {
    for (const auto &v : qel_var_array)
        if (mask & rc_mask_bit(v.pos))
            add_single_var_to_rc(f, v.pos, opts);
}

bool is_empty_line(const char *line) { return line[0] == '\n' || line[0] == '\r'; }

// Where the marked variables go in one occurrence of the target stanza:
// after its last variable line, or after its header when it has none. The
// comments and empty lines that close the stanza stay in front of the next
// header, so saving the same options again writes the same file.
struct target_block {
    int insert_after;     // line number
    bool ends_at_header;  // another stanza follows it
};

// The first reading, for the rewrite below.
std::vector<target_block> find_target_blocks(rc_walk &walk,
                                             const client_options *opts) {
    std::vector<target_block> blocks;
    bool inside = false;
    while (walk.next()) {
        if (walk.kind() == rc_line_kind::header) {
            if (inside)
                blocks.back().ends_at_header = true;
            // The target may start again at once: the reader reads that
            // occurrence too.
            inside = walk.is_header_of(opts->use_rc_stanza);
            if (inside) {
                try {
                    blocks.push_back({walk.line_no(), false});
                } catch (const std::bad_alloc &) {
                    // The occurrences not listed get their variables at
                    // their end: the rewrite's fallback.
                    return blocks;
                }
            }
        } else if (walk.kind() == rc_line_kind::variable && inside) {
            blocks.back().insert_after = walk.line_no();
        }
    }
    return blocks;
}

// The temporary file, and whether what it holds so far ends a line. Every
// line goes out by its length: a NUL inside one is just a byte. A file
// larger than the readers take could never be read again: once the copy
// would pass that size, nothing more goes out and the save is refused.
struct rc_writer {
    std::FILE *f;
    bool at_line_start = true;
    std::uint64_t size = 0;
    bool too_large = false;
    void put(const char *text, std::size_t len) {
        if (len == 0 || too_large)
            return;
        if (len > plat::max_trusted_file_size - size) {
            too_large = true;
            return;
        }
        std::fwrite(text, 1, len, f);
        size += len;
        at_line_start = text[len - 1] == '\n';
    }
    void put(const char *text) { put(text, std::strlen(text)); }
    void put(const rc_line &line) { put(line.text, line.len); }
    void end_line() {
        if (!at_line_start)
            put("\n");
    }
    void vars(const client_options *opts, rc_save_mask mask) {
        end_line();
        if (too_large)
            return;
        write_marked_vars(f, opts, mask);
        // The variable lines go out on their own: the stream's position
        // says how far the copy got. One it cannot tell counts as too far.
        const long at = std::ftell(f);
        if (at < 0 || static_cast<std::uint64_t>(at) > plat::max_trusted_file_size)
            too_large = true;
        else
            size = static_cast<std::uint64_t>(at);
    }
};

// The temporary file: new (nothing in place is ever reused), owner-only,
// written through the open that created it, and gone again whenever the
// save does not get to its rename. Logs why when it cannot be had.
bool create_temp_rc(private_output &out, const char *target, const char *tmp_path) {
    if (out.open(target, tmp_path))
        return true;
    log_msg(LOG_VERBOSITY_WARNING,
            "update_rc() : Unable to create temporary rc file: %s: %s",
            tmp_path, std::strerror(errno));
    return false;
}

// One answer from standard input: its first character, then the rest of the
// line. Only a lower-case 'y' agrees; the end of input is a no.
bool ask_overwrite(const char *var, const char *stanza) {
    log_msg(LOG_VERBOSITY_NORMAL, "Variable '%s' found in stanza '%s'. Overwrite [N/y] ? ",
            var, stanza);
    int first = std::getchar();
    int c = first;
    while (c != EOF && c != '\n')
        c = std::getchar();
    return first == 'y';
}

enum class old_line { dropped, kept, stop };

// A variable line of the target stanza, saved without --force-stanza: only a
// protected variable that the user keeps stays, and its new value is not
// written. stop: the reader refuses the line (logged), or an old key would
// stay beside new ones.
old_line judge_old_line(const rc_walk &walk, const client_options *opts,
                        rc_save_mask *mask) {
    const rc_line &line = walk.line();
    if (line.too_long) {
        // The reader refuses it too.
        log_rc_too_long(walk.path(), walk.line_no());
        return old_line::stop;
    }
    rc_param param{};
    qel::wipe_guard param_guard(&param, sizeof(param));
    if (!is_rc_param(line.text, &param)) {
        log_rc_malformed(walk.path(), walk.line_no(), param.name);
        return old_line::stop;
    }
    int pos = rc_var_pos_of(param.name);
    if (pos < 0 || !is_protected(static_cast<unsigned>(pos)) ||
        ask_overwrite(param.name, walk.stanza()))
        return old_line::dropped;
    // With new keys an old one kept beside them would pair with neither: the
    // file stays as it was.
    if (opts->key_gen && rc_var_is_key(static_cast<unsigned>(pos)))
        return old_line::stop;
    *mask &= ~rc_mask_bit(static_cast<unsigned>(pos));
    return old_line::kept;
}

// The second reading: every line but the target's variable lines is copied
// as it is, and the marked variables go where the first reading found their
// place, or into a new stanza at the end. false when the save stops.
bool copy_rc(rc_walk &walk, rc_writer &w, const std::vector<target_block> &blocks,
             const client_options *opts, rc_save_mask *mask) {
    std::size_t next_block = 0;
    const target_block *block = nullptr;  // the occurrence being read
    bool inside = false;
    bool found = false;
    bool written = false;    // this occurrence has its variables
    bool gap_check = false;  // one empty line must part them from the next header
    auto write_target_vars = [&] {
        log_msg(LOG_VERBOSITY_DEBUG, "update_rc() : Updating %s stanza",
                opts->use_rc_stanza);
        w.vars(opts, *mask);
        written = true;
    };
    while (walk.next()) {
        const rc_line &line = walk.line();
        if (gap_check) {
            gap_check = false;
            if (!is_empty_line(line.text))
                w.put("\n");
        }
        if (walk.kind() == rc_line_kind::header) {
            // Only without a place from the first reading: the file changed
            // in between, or memory ran out there.
            if (inside && !written) {
                write_target_vars();
                w.put("\n");
            }
            inside = walk.is_header_of(opts->use_rc_stanza);
            if (inside) {
                found = true;
                written = false;
                block = next_block < blocks.size() ? &blocks[next_block++] : nullptr;
            }
            w.put(line);
        } else if (walk.kind() == rc_line_kind::skipped || !inside) {
            w.put(line);
        } else if (!opts->force_save_rc_stanza) {
            const old_line judged = judge_old_line(walk, opts, mask);
            if (judged == old_line::stop)
                return false;
            if (judged == old_line::kept)
                w.put(line);
        }
        if (inside && !written && block != nullptr && walk.line_no() == block->insert_after) {
            write_target_vars();
            gap_check = block->ends_at_header;
        }
    }
    if (!walk.read_to_end())
        return false;
    if (inside && !written) {
        write_target_vars();
    } else if (!found) {
        w.end_line();
        w.put("\n");
        log_msg(LOG_VERBOSITY_DEBUG, "update_rc() : Inserting new %s stanza",
                opts->use_rc_stanza);
        w.put("[");
        w.put(opts->use_rc_stanza);
        w.put("]\n");
        w.vars(opts, *mask);
    }
    // An editor's end-of-file mark stays the file's last byte: what the save
    // adds goes before it.
    if (walk.eof_mark())
        w.put("\x1a");
    return true;
}

} // namespace

void add_single_var_to_rc(std::FILE *rc, unsigned var_pos,
                          const client_options *opts) {
    const char *name = rc_var_name(var_pos);
    if (rc == nullptr || name == nullptr)
        return;
    char val[MAX_LINE_LEN];
    char line[MAX_LINE_LEN + 32];
    qel::wipe_guard val_guard(val, sizeof(val));
    qel::wipe_guard line_guard(line, sizeof(line));
    if (!var_value(var_pos, opts, val, sizeof(val)))
        return;
    std::snprintf(line, sizeof(line), "%-24s    %s\n", name, val);
    if (!reads_back(var_pos, line)) {
        // An empty value or one the reader refuses would make the saved
        // stanza end every later knock.
        log_msg(LOG_VERBOSITY_WARNING,
                "[-] %s has no value that the rc file can hold; not saved.", name);
        return;
    }
    if (!rc_var_is_key(var_pos))
        log_msg(LOG_VERBOSITY_DEBUG,
                "add_single_var_to_rc() : Updating param (%u) %s to %s", var_pos,
                name, val);
    std::fputs(line, rc);
}

int update_rc(client_options *opts, rc_save_mask *mask) {
    char rc_path[MAX_PATH_LEN];
    char tmp_path[MAX_PATH_LEN];
    if (set_rc_file(rc_path, opts) != 0)
        return 0;
    // Through a link the file it ends at is rewritten, and the link stays;
    // never through a link that someone else planted on the way. The copy
    // sits beside that file, so the rename stays on one file system. A path
    // that resolves to nothing is left for the open to report.
    char target[MAX_PATH_LEN];
    strlcpy(target, rc_path, sizeof(target));
    plat::foreign_link foreign;
    if (std::string resolved; plat::final_path(rc_path, resolved, &foreign)) {
        strlcpy(target, resolved.c_str(), sizeof(target));
    } else if (!foreign.path.empty()) {
        log_msg(LOG_VERBOSITY_WARNING,
                "update_rc() : Refusing to save through %s: a symbolic link owned by %s",
                foreign.path.c_str(), foreign.owner.c_str());
        return 0;
    }
    // Cut to 1023 characters like every path field.
    strlcpy(tmp_path, target, sizeof(tmp_path));
    strlcat(tmp_path, RC_TEMP_SUFFIX, sizeof(tmp_path));

    // The copy holds the keys as well: written through a buffer of ours.
    private_output out_file;
    if (!create_temp_rc(out_file, target, tmp_path))
        return 0;
    // Every byte as it is, CR LF and all.
    rc_walk walk(rc_reader::stanza_save);
    if (walk.open(target, rc_path) != rc_walk::opened)
        return 0;
    std::vector<target_block> blocks = find_target_blocks(walk, opts);
    if (walk.too_large())
        return 0;
    walk.rewind();

    rc_writer w{out_file.stream()};
    const bool copied = copy_rc(walk, w, blocks, opts, mask);
    walk.close();
    if (!copied)
        return 0;
    if (w.too_large) {
        log_msg(LOG_VERBOSITY_WARNING,
                "update_rc() : Unable to update rc file: %s would be larger than %llu MiB.",
                rc_path, static_cast<unsigned long long>(plat::max_trusted_file_size >> 20));
        return 0;
    }
    // On the disk before the rename: a crash must not leave an empty rc file.
    if (!out_file.finish()) {
        log_msg(LOG_VERBOSITY_WARNING,
                "update_rc() : Unable to write temporary rc file: %s: %s",
                tmp_path, std::strerror(errno));
        return 0;
    }
    // One rename replaces the old file; there is no moment without an rc
    // file.
    if (!out_file.commit()) {
        log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to rename %s to %s",
                tmp_path, target);
        return 0;
    }
    return 1;
}
