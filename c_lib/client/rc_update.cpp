// Saving the current options as an rc stanza.
//
// The whole file is rewritten into "<rc path>.updated" and that copy then
// replaces the rc file with one rename, so the rc file is either the old one
// or the complete new one. The temporary file is the save's lock as well,
// held from before the first question to the rename; it never outlives a
// failed or stopped save.
#include <algorithm>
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

// A line is written only when the reader takes it back: it must split into
// name and value and its value must pass the variable's rule. Checked on a
// scratch record so nothing of the caller's options changes.
bool reads_back(unsigned pos, const char *line)
{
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

void write_marked_vars(std::FILE *f, const client_options *opts, rc_save_mask mask)
{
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
    int insert_after; // line number
    bool ends_at_header; // another stanza follows it
};

// What the first reading found: where each occurrence of the target takes
// the marked variables, and which of its old variable lines stay (the
// protected variables that the user keeps), by line number.
struct first_reading {
    std::vector<target_block> blocks;
    std::vector<int> kept;
    bool ok = true; // false: the save stops (logged where the reader says why)
};

enum class old_line { dropped, kept, stop };
old_line judge_old_line(const rc_walk &walk, const client_options *opts, rc_save_mask *mask);

// The first reading, for the rewrite below. Every question about a
// protected variable is asked here, before the copy exists: a save stopped
// at a question leaves nothing behind.
first_reading read_targets(rc_walk &walk, const client_options *opts, rc_save_mask *mask)
{
    first_reading r;
    bool inside = false;
    bool listing = true; // false once memory ran out for the list of places
    while (walk.next()) {
        if (walk.kind() == rc_line_kind::header) {
            if (inside && listing)
                r.blocks.back().ends_at_header = true;
            // The target may start again at once: the reader reads that
            // occurrence too.
            inside = walk.is_header_of(opts->use_rc_stanza);
            if (inside && listing) {
                try {
                    r.blocks.push_back({walk.line_no(), false});
                } catch (const std::bad_alloc &) {
                    // The occurrences not listed get their variables at
                    // their end: the rewrite's fallback.
                    listing = false;
                }
            }
        } else if (walk.kind() == rc_line_kind::variable && inside) {
            if (listing)
                r.blocks.back().insert_after = walk.line_no();
            if (opts->force_save_rc_stanza)
                continue;
            const old_line judged = judge_old_line(walk, opts, mask);
            if (judged == old_line::stop) {
                r.ok = false;
                return r;
            }
            if (judged == old_line::kept) {
                try {
                    r.kept.push_back(walk.line_no());
                } catch (const std::bad_alloc &) {
                    // A line the user keeps must not go: no save then.
                    r.ok = false;
                    return r;
                }
            }
        }
    }
    return r;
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
    void put(const char *text, std::size_t len)
    {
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
    void end_line()
    {
        if (!at_line_start)
            put("\n");
    }
    void vars(const client_options *opts, rc_save_mask mask)
    {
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
bool create_temp_rc(private_output &out, const plat::write_place &target, const char *tmp_name,
                    const char *tmp_path)
{
    if (out.open(target, tmp_name))
        return true;
    log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to create temporary rc file: %s: %s",
            tmp_path, std::strerror(errno));
    return false;
}

// One answer from standard input: its first character, then the rest of the
// line. Only a lower-case 'y' agrees; the end of input is a no.
bool ask_overwrite(const char *var, const char *stanza)
{
    log_msg(LOG_VERBOSITY_NORMAL, "Variable '%s' found in stanza '%s'. Overwrite [N/y] ? ", var,
            stanza);
    int first = std::getchar();
    int c = first;
    while (c != EOF && c != '\n')
        c = std::getchar();
    return first == 'y';
}

// A variable line of the target stanza, saved without --force-stanza: only a
// protected variable that the user keeps stays, and its new value is not
// written. stop: the reader refuses the line (logged), or an old key would
// stay beside new ones.
old_line judge_old_line(const rc_walk &walk, const client_options *opts, rc_save_mask *mask)
{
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
    if (pos < 0 || !rc_var_is_protected(static_cast<unsigned>(pos)) ||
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
bool copy_rc(rc_walk &walk, rc_writer &w, const first_reading &first, const client_options *opts,
             const rc_save_mask *mask)
{
    const std::vector<target_block> &blocks = first.blocks;
    std::size_t next_block = 0;
    const target_block *block = nullptr; // the occurrence being read
    bool inside = false;
    bool found = false;
    bool written = false; // this occurrence has its variables
    bool gap_check = false; // one empty line must part them from the next header
    auto write_target_vars = [&] {
        log_msg(LOG_VERBOSITY_DEBUG, "update_rc() : Updating %s stanza", opts->use_rc_stanza);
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
        } else if (std::binary_search(first.kept.begin(), first.kept.end(), walk.line_no())) {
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
        log_msg(LOG_VERBOSITY_DEBUG, "update_rc() : Inserting new %s stanza", opts->use_rc_stanza);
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

void add_single_var_to_rc(std::FILE *rc, unsigned var_pos, const client_options *opts)
{
    const char *name = rc_var_name(var_pos);
    if (rc == nullptr || name == nullptr)
        return;
    char val[MAX_LINE_LEN];
    char line[MAX_LINE_LEN + 32];
    qel::wipe_guard val_guard(val, sizeof(val));
    qel::wipe_guard line_guard(line, sizeof(line));
    if (!rc_var_value(var_pos, opts, val, sizeof(val)))
        return;
    std::snprintf(line, sizeof(line), "%-24s    %s\n", name, val);
    if (!reads_back(var_pos, line)) {
        // An empty value or one the reader refuses would make the saved
        // stanza end every later knock.
        log_msg(LOG_VERBOSITY_WARNING, "[-] %s has no value that the rc file can hold; not saved.",
                name);
        return;
    }
    if (!rc_var_is_key(var_pos))
        log_msg(LOG_VERBOSITY_DEBUG, "add_single_var_to_rc() : Updating param (%u) %s to %s",
                var_pos, name, val);
    std::fputs(line, rc);
}

int update_rc(client_options *opts, rc_save_mask *mask)
{
    char rc_path[MAX_PATH_LEN];
    char tmp_path[MAX_PATH_LEN];
    if (set_rc_file(rc_path, opts) != 0)
        return 0;
    // Through a link the file it ends at is rewritten, and the link stays;
    // never through a link that someone else planted on the way. The copy
    // sits beside that file, in the directory the walk held, so the rename
    // stays on one file system and in the place that was checked. A path
    // that resolves to nothing is reported once the lock is taken, in the
    // directory that it names, as an open of it would be.
    plat::write_place place;
    plat::foreign_link foreign;
    const bool followed = plat::final_path(rc_path, place, &foreign);
    const int follow_errno = errno;
    const bool resolved =
        followed || (foreign.path.empty() && plat::final_path(rc_path, place, &foreign, false));
    if (!foreign.path.empty()) {
        log_msg(LOG_VERBOSITY_WARNING,
                "update_rc() : Refusing to save through %s: a symbolic link owned by %s",
                foreign.path.c_str(), foreign.owner.c_str());
        return 0;
    }
    // A file that the path leads to is named where the walk found it, the
    // file the save rewrites; a path that leads to nothing yet is named as
    // given, as an open of it names it, not by where a link on the way led.
    char target[MAX_PATH_LEN];
    strlcpy(target, followed ? place.path.c_str() : rc_path, sizeof(target));
    // Cut to 1023 characters like every path field.
    strlcpy(tmp_path, target, sizeof(tmp_path));
    strlcat(tmp_path, RC_TEMP_SUFFIX, sizeof(tmp_path));
    if (!resolved) {
        log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to create temporary rc file: %s: %s",
                tmp_path, std::strerror(errno));
        return 0;
    }
    const std::string tmp_name = place.name + RC_TEMP_SUFFIX;

    // The copy holds the keys as well: written through a buffer of ours. It
    // is the save's lock too, held from here to the rename: a second save
    // meanwhile finds it and is refused. A stop at a question below removes
    // it again.
    private_output out_file;
    if (!create_temp_rc(out_file, place, tmp_name.c_str(), tmp_path))
        return 0;
    // Nothing the walk could follow to (no file, or a link that leads
    // nowhere): the reason is the walk's, as an open of the path gives it.
    if (!followed) {
        log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to open rc file: %s: %s", rc_path,
                std::strerror(follow_errno));
        return 0;
    }
    // Every byte as it is, CR LF and all.
    rc_walk walk(rc_reader::stanza_save);
    if (walk.open(place, rc_path) != rc_walk::opened)
        return 0;
    // What was read, to be told from what another writer (an editor) may
    // put there while a question waits.
    plat::file_stamp seen{};
    if (!walk.stamp(seen)) {
        log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to open rc file: %s: %s", rc_path,
                std::strerror(errno));
        return 0;
    }
    const first_reading first = read_targets(walk, opts, mask);
    if (!first.ok || walk.too_large())
        return 0;
    walk.rewind();

    rc_writer w{out_file.stream()};
    if (!copy_rc(walk, w, first, opts, mask))
        return 0;
    if (w.too_large) {
        log_msg(LOG_VERBOSITY_WARNING,
                "update_rc() : Unable to update rc file: %s would be larger than %llu MiB.",
                rc_path, static_cast<unsigned long long>(plat::max_trusted_file_size >> 20));
        return 0;
    }
    // On the disk before the rename: a crash must not leave an empty rc file.
    if (!out_file.finish()) {
        log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to write temporary rc file: %s: %s",
                tmp_path, std::strerror(errno));
        return 0;
    }
    // Looked at while the file read is still open, so that its inode cannot
    // have gone to another file meanwhile. An edit made while the save
    // waited is kept, and the save is not made. (The short gap between this
    // look and the rename is accepted.) Closed before the rename: Windows
    // replaces no file that is open.
    const bool unchanged = [&] {
        plat::file_stamp now{};
        return plat::stamp_at(place, now) && now == seen;
    }();
    walk.close();
    if (!unchanged) {
        log_msg(LOG_VERBOSITY_WARNING,
                "update_rc() : Unable to update rc file: %s changed during the save.", rc_path);
        return 0;
    }
    // One rename replaces the old file; there is no moment without an rc
    // file.
    if (!out_file.commit()) {
        log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to rename %s to %s", tmp_path, target);
        return 0;
    }
    return 1;
}
