// Levelled logger and the name tables of the library's numeric settings.
#include "log_msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "client_text.h"

namespace {
// Process-wide and unguarded: the client runs one knock at a time, and each
// knock resets it with log_new.
int log_verbosity = LOG_VERBOSITY_NORMAL;

// One digest row: its value, the name written out, and the lower-case name that digest_strtoint
// compares with client_text::iequals.
struct digest_name {
    int val;
    const char *written;
    const char *read;
};
// Values 1 to 7, scanned in order by digest_inttostr and digest_strtoint; a value or name missing
// here comes back as "Unknown" or -1.
constexpr digest_name digest_names[] = {
    {1, "MD5", "md5"},           {2, "SHA1", "sha1"},     {3, "SHA256", "sha256"},
    {4, "SHA384", "sha384"},     {5, "SHA512", "sha512"}, {6, "SHA3_256", "sha3_256"},
    {7, "SHA3_512", "sha3_512"},
};

// Both output helpers do nothing for a null buffer or a size of 0, so every name-table function
// accepts either.
void clear_out(char *out, std::size_t size)
{
    if (out != nullptr && size > 0)
        std::memset(out, 0, size);
}

// snprintf cuts the text to size-1 characters and always ends it with a NUL; "SHA3_256" into 5
// bytes gives "SHA3".
void copy_out(char *out, std::size_t size, const char *text)
{
    if (out == nullptr || size == 0)
        return;
    std::snprintf(out, size, "%s", text);
}
} // namespace

// The PCBC row is marked unsupported, so enc_mode_inttostr and enc_mode_strtoint both pass over
// it: mode 4 and the name "PCBC" each give -1.
const qel_enc_mode_str qel_enc_mode_strs[8] = {
    {"CBC", 2, 0}, {"ECB", 1, 0}, {"CFB", 3, 0},        {"PCBC", 4, 1},
    {"OFB", 5, 0}, {"CTR", 6, 0}, {"Asymmetric", 7, 0}, {"legacy", 8, 0},
};

// Values 0 to 5; lookups stop at the first row that matches, in this order.
const qel_protocol_str qel_protocol_array[6] = {
    {"udpraw", 1}, {"udp", 0}, {"tcpraw", 3}, {"tcp", 2}, {"icmp", 4}, {"http", 5},
};

void log_new() { log_verbosity = LOG_VERBOSITY_NORMAL; }

void log_set_verbosity(int verbosity) { log_verbosity = verbosity; }

int log_get_verbosity() { return log_verbosity; }

// A level at or below the current verbosity prints: 0 and 1 to standard error, 2 and up to
// standard output. Each line is flushed after its newline, so lines sent to the two streams reach
// them in the order they were logged.
void log_msg(int level, const char *format, ...)
{
    if (level > log_verbosity)
        return;
    std::FILE *out = level <= LOG_VERBOSITY_WARNING ? stderr : stdout;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out, format, ap);
    va_end(ap);
    std::fputc('\n', out);
    std::fflush(out);
}

// Writes from the start of buf. With buf_size 8 and a 12-character result, vsnprintf keeps 7
// characters and a NUL and returns 12, so 8 is returned to show the text was cut.
int append_msg_to_buf(char *buf, std::size_t buf_size, const char *msg, ...)
{
    if (buf == nullptr || buf_size == 0)
        return 0;
    va_list ap;
    va_start(ap, msg);
    int n = std::vsnprintf(buf, buf_size, msg, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    if (static_cast<std::size_t>(n) >= buf_size)
        return static_cast<int>(buf_size);
    return n;
}

std::string printable_text(const char *text)
{
    std::string out;
    if (text == nullptr)
        return out;
    // Each other byte becomes four characters: 0x1b gives "\x1b" (0x1b >> 4 is 1, 0x1b & 15 is 11,
    // 'b'). A carriage return not followed by a line feed gives "\x0d".
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain =
            (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t' || (c == '\r' && p[1] == '\n');
        if (plain) {
            out += static_cast<char>(c);
            continue;
        }
        static const char hex[] = "0123456789abcdef";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// The buffer is cleared first; an unknown value still writes "Unknown" and returns -1, so the
// caller always has text to print.
int digest_inttostr(int digest, char *digest_str, std::size_t digest_size)
{
    clear_out(digest_str, digest_size);
    for (const auto &d : digest_names) {
        if (d.val == digest) {
            copy_out(digest_str, digest_size, d.written);
            return 0;
        }
    }
    copy_out(digest_str, digest_size, "Unknown");
    return -1;
}

int hmac_digest_inttostr(int digest, char *digest_str, std::size_t digest_size)
{
    return digest_inttostr(digest, digest_str, digest_size);
}

int digest_strtoint(const char *dt_str)
{
    if (dt_str == nullptr)
        return -1;
    for (const auto &d : digest_names)
        if (client_text::iequals(dt_str, d.read))
            return d.val;
    return -1;
}

int hmac_digest_strtoint(const char *dt_str) { return digest_strtoint(dt_str); }

// Unlike digest_inttostr, an unknown or unsupported mode leaves the buffer empty and returns -1.
int enc_mode_inttostr(int mode, char *mode_str, std::size_t mode_size)
{
    clear_out(mode_str, mode_size);
    for (const auto &m : qel_enc_mode_strs) {
        if (m.val == mode && m.unsupported == 0) {
            copy_out(mode_str, mode_size, m.str);
            return 0;
        }
    }
    return -1;
}

int enc_mode_strtoint(const char *enc_mode_str)
{
    if (enc_mode_str == nullptr)
        return -1;
    for (const auto &m : qel_enc_mode_strs)
        if (client_text::iequals(enc_mode_str, m.str) && m.unsupported == 0)
            return m.val;
    return -1;
}

// Returns fixed strings in static storage, never null; an unknown type still gets text.
const char *enc_type_inttostr(int type)
{
    switch (type) {
    case 1: return "Rijndael";
    case 2: return "GPG";
    default: return "Unknown encryption type";
    }
}

const char *msg_type_inttostr(int type)
{
    switch (type) {
    case 0: return "Command msg";
    case 1: return "Access msg";
    case 2: return "NAT access msg";
    case 3: return "Client timeout access msg";
    case 4: return "Client timeout NAT access msg";
    case 5: return "Local NAT access msg";
    case 6: return "Client timeout local NAT access msg";
    default: return "Unknown message type";
    }
}

// As with enc_mode_inttostr, a value with no row leaves the buffer empty and returns -1.
int proto_inttostr(int proto, char *proto_str, std::size_t proto_size)
{
    clear_out(proto_str, proto_size);
    for (const auto &p : qel_protocol_array) {
        if (p.val == proto) {
            copy_out(proto_str, proto_size, p.str);
            return 0;
        }
    }
    return -1;
}

int proto_strtoint(const char *pr_str)
{
    if (pr_str == nullptr)
        return -1;
    for (const auto &p : qel_protocol_array)
        if (client_text::iequals(pr_str, p.str))
            return p.val;
    return -1;
}
