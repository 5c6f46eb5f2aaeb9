// The rc file's lines as every reader of it goes through them: the reader of
// a stanza, the stanza list and the stanza save open the file here and walk
// it with one rule for what a line is.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client_text.h"
#include "log_msg.h"
#include "qel_util.h"
#include "rc_internal.h"
#include "trusted_file.h"

rc_line::~rc_line()
{
    if (text != nullptr) {
        qel::secure_wipe(text, cap);
        std::free(text);
    }
}

namespace {

// Lines that every reader drops: first character NUL, newline, CR, '#', ';'.
bool rc_line_is_skipped(const char *line)
{
    return line[0] == '\0' || line[0] == '\n' || line[0] == '\r' || line[0] == '#' ||
           line[0] == ';';
}

// Room for at least need bytes; the old block is wiped before it goes.
bool grow_line(rc_line *line, std::size_t need)
{
    if (need <= line->cap)
        return true;
    std::size_t cap = line->cap < 256 ? 256 : line->cap;
    while (cap < need) {
        if (cap > SIZE_MAX / 2) {
            errno = ENOMEM;
            return false;
        }
        cap *= 2;
    }
    auto *text = static_cast<char *>(std::malloc(cap));
    if (text == nullptr) {
        errno = ENOMEM;
        return false;
    }
    if (line->text != nullptr) {
        std::memcpy(text, line->text, line->len);
        qel::secure_wipe(line->text, line->cap);
        std::free(line->text);
    }
    line->text = text;
    line->cap = cap;
    return true;
}

// Reads the next line into line. false at the end of the file (a DOS
// end-of-file mark after the last line is none), when the file turns out
// larger than any reader takes (input.too_large(), logged), and when the read
// or the memory fails (line->failed is set then).
bool rc_read_line(trusted_input &input, rc_line *line)
{
    // The previous line only: the rest of the block holds nothing of ours.
    if (line->text != nullptr)
        qel::secure_wipe(line->text, line->len + 1);
    line->len = 0;
    line->too_long = false;
    if (line->failed || !grow_line(line, 1)) {
        line->failed = true;
        return false;
    }
    int c;
    while ((c = input.next_byte()) != EOF) {
        if (!grow_line(line, line->len + 2)) {
            line->failed = true;
            return false;
        }
        line->text[line->len++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line->text[line->len] = '\0';
    if (input.too_large())
        return false;
    if (input.failed()) {
        line->failed = true;
        return false;
    }
    // Its ending, LF or CR LF, is no part of its length: a text-mode read
    // drops the CR on one platform and keeps it on another.
    std::size_t chars = line->len;
    if (chars > 0 && line->text[chars - 1] == '\n') {
        --chars;
        if (chars > 0 && line->text[chars - 1] == '\r')
            --chars;
    }
    line->too_long = chars > MAX_LINE_LEN - 1;
    return line->len > 0;
}

// A header: blanks, '[', the name, ']' (rest ignored). Copies the name.
bool rc_header_name(const char *line, char *name, std::size_t name_size)
{
    const char *p = line;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p != '[')
        return false;
    const char *start = p + 1;
    const char *end = std::strchr(start, ']');
    if (end == nullptr)
        return false;
    std::size_t len = static_cast<std::size_t>(end - start);
    if (name_size == 0)
        return true;
    if (len >= name_size)
        len = name_size - 1;
    std::memcpy(name, start, len);
    name[len] = '\0';
    return true;
}

} // namespace

rc_walk::open_result rc_walk::open(const char *path)
{
    shown_ = path;
    rewind_state();
    return opened_as(input_.open(path));
}

rc_walk::open_result rc_walk::open(const plat::write_place &place, const char *shown)
{
    shown_ = shown;
    rewind_state();
    return opened_as(input_.open(place, place.path.c_str()));
}

rc_walk::open_result rc_walk::opened_as(trusted_input::result opening)
{
    const char *shown = shown_.c_str();
    switch (opening) {
    case trusted_input::opened: return opened;
    case trusted_input::refused: return refused;
    case trusted_input::open_failed: break;
    }
    if (errno == ENOENT && reader_ == rc_reader::stanza_read)
        return missing;
    if (reader_ == rc_reader::stanza_save)
        log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to open rc file: %s: %s", shown,
                std::strerror(errno));
    else
        log_msg(LOG_VERBOSITY_WARNING, "Unable to open rc file: %s: %s", shown,
                std::strerror(errno));
    return failed;
}

bool rc_walk::next()
{
    if (!rc_read_line(input_, &line_)) {
        read_errno_ = errno;
        return false;
    }
    ++line_no_;
    if (rc_line_is_skipped(line_.text))
        kind_ = rc_line_kind::skipped;
    else if (rc_header_name(line_.text, stanza_, sizeof(stanza_)))
        kind_ = rc_line_kind::header;
    else
        kind_ = rc_line_kind::variable;
    return true;
}

void rc_walk::rewind()
{
    input_.rewind();
    rewind_state();
}

void rc_walk::rewind_state()
{
    // A failed read of the first reading leaves the second its own try.
    line_.failed = false;
    kind_ = rc_line_kind::skipped;
    stanza_[0] = '\0';
    line_no_ = 0;
    read_errno_ = 0;
}

bool rc_walk::is_header_of(const char *name) const
{
    // Both names end within MAX_LINE_LEN characters: the bound only keeps a
    // name without its end from being read past.
    return kind_ == rc_line_kind::header && client_text::ncasecmp(stanza_, name, MAX_LINE_LEN) == 0;
}

bool rc_walk::read_to_end() const
{
    if (input_.too_large())
        return false;
    // A read that stopped early (memory, an I/O error) left lines unread:
    // the settings they hold would be missing without a word.
    if (!line_.failed)
        return true;
    if (reader_ == rc_reader::stanza_save)
        log_msg(LOG_VERBOSITY_WARNING, "update_rc() : Unable to read rc file: %s", shown_.c_str());
    else
        log_msg(LOG_VERBOSITY_WARNING, "Unable to read rc file: %s: %s", shown_.c_str(),
                std::strerror(read_errno_));
    return false;
}
