// The knock client's help text.
#include <string>

#include "client_config.h"
#include "log_msg.h"

namespace {

// One option's help: its short letter, its long name and its description lines. usage_text prints
// the entries in array order, one block each.
struct usage_entry {
    // Nonzero gives the " -x, --name" layout; 0 picks one of the two long-only layouts in
    // usage_text.
    char short_opt; // 0: long option only
    // Printed after "--", and also compared with "use-hmac" to choose that entry's layout.
    const char *long_opt;
    // lines[0] must be set, because usage_text appends it unchecked. Slots an initializer leaves
    // out are value-initialized to nullptr, which ends the list; an entry that uses all ten slots
    // is ended by the loop bound of 10 instead.
    const char *lines[10]; // description lines, ended by nullptr
};

// Descriptions start in column 30; longer texts continue on lines indented
// by the same 29 blanks.
constexpr std::size_t desc_column = 29;

// The print order is this order. HTTP_RESOLVE_URL_HTTPS stands as a description line of its own,
// so it must expand to something a const char * can hold.
constexpr usage_entry usage_entries[] = {
    {'n',
     "named-config",
     {"Specify a named configuration stanza in the",
      "'$HOME/.ziradova' file to provide some of all", "of the configuration parameters.",
      "If more arguments are set through the command",
      "line, the configuration is updated accordingly."}},
    {'A',
     "access",
     {"Provide a list of ports/protocols to open", "on the server (e.g. 'tcp/22')."}},
    {'a', "allow-ip", {"Specify IP address to allow within the SPA", "packet (e.g. '123.2.3.4')."}},
    {'D', "destination", {"Specify the hostname or IP address of the", "dozeri server."}},
    {0, "use-hmac", {"Add an HMAC to the outbound SPA packet for", "authenticated encryption."}},
    {'h', "help", {"Print this usage message and exit."}},
    {'B', "save-packet", {"Save the generated packet data to the", "specified file."}},
    {'b',
     "save-packet-append",
     {"Append the generated packet data to the", "file specified with the -B option."}},
    {'C',
     "server-cmd",
     {"Specify a command that the dozeri server will", "execute on behalf of the dozeri client.."}},
    {'N', "nat-access", {"Gain NAT access to an internal service."}},
    {'p', "server-port", {"Set the destination port for outgoing SPA", "packet."}},
    {'P',
     "server-proto",
     {"Set the protocol (udp, tcp, http, tcpraw,", "icmp) for the outgoing SPA packet.",
      "Note: The 'tcpraw' and 'icmp' modes use raw",
      "sockets and thus require root access to use."}},
    {'s',
     "source-ip",
     {"Tell the dozerid server to accept whatever", "source IP the SPA packet has as the IP that",
      "needs access (not recommended, and the", "zuzivar server can ignore such requests)."}},
    {'S', "source-port", {"Set the source port for outgoing SPA packet."}},
    {'Q', "spoof-source", {"Set the source IP for outgoing SPA packet."}},
    {'R',
     "resolve-ip-https",
     {"Resolve the external network IP by", "connecting to a URL such as the default of:",
      HTTP_RESOLVE_URL_HTTPS, "with wget in --secure-protocol mode (SSL).",
      "The URL can be overridden with the", "--resolve-url option."}},
    {0,
     "resolve-http-only",
     {"Force external IP resolution via HTTP instead",
      "HTTPS (via the URL mentioned above). This is", "not recommended since it would open dozeri",
      "to potential MITM attacks if the IP resolution",
      "HTTP connection is altered en-route by a third", "party."}},
    {0, "resolve-url", {"Override the default URL used for resolving", "the source IP address."}},
    {'u',
     "user-agent",
     {"Set the HTTP User-Agent for resolving the", "external IP via -R, or for sending SPA",
      "packets over HTTP. The default is", "Dozeri/<version> if this option is not used."}},
    {0,
     "use-wget-user-agent",
     {"Use the default wget User-Agent string instead", "of Dozeri/<version>."}},
    {'w', "wget-cmd", {"Manually set the path to wget in -R mode."}},
    {'H',
     "http-proxy",
     {"Specify an HTTP proxy host through which the",
      "SPA packet will be sent.  The port can also be",
      "specified here by following the host/ip with", "\":<port>\"."}},
    {'U', "spoof-user", {"Set the username within outgoing SPA packet."}},
    {'l',
     "last-cmd",
     {"Run the dozeri client with the same command", "line args as the last time it was executed",
      "(args are read from the ~/.dozeri.run file)."}},
    {'G', "get-key", {"Load an encryption key/password from a file."}},
    {0, "stdin", {"Read the encryption key/password from stdin."}},
    {0, "fd", {"Specify the file descriptor to read the", "encryption key/password from."}},
    {'k', "key-gen", {"Generate SPA Rijndael + HMAC keys."}},
    {'K', "key-gen-file", {"Write generated Rijndael + HMAC keys to a", "file."}},
    {0,
     "key-rijndael",
     {"Specify the Rijndael key. Since the password is",
      "visible to utilities (like 'ps' under Unix)",
      "this form should only be used where security is", "not important."}},
    {0,
     "key-base64-rijndael",
     {"Specify the base64 encoded Rijndael key. Since",
      "the password is visible to utilities (like 'ps'",
      "under Unix) this form should only be used where", "security is not important."}},
    {0,
     "key-base64-hmac",
     {"Specify the base64 encoded HMAC key. Since the",
      "password is visible to utilities (like 'ps'",
      "under Unix) this form should only be used where", "security is not important."}},
    {'r',
     "rand-port",
     {"Send the SPA packet over a randomly assigned", "port (requires a broader pcap filter on the",
      "server side than the default of udp 62201)."}},
    {'T', "test", {"Build the SPA packet but do not send it over", "the network."}},
    {'v', "verbose", {"Set verbose mode (may specify multiple times)."}},
    {'V', "version", {"Print version number."}},
    {'m',
     "digest-type",
     {"Specify the message digest algorithm to use.", "(md5, sha1, sha256, sha384, or sha512). The",
      "default is sha256."}},
    {'M',
     "encryption-mode",
     {"Specify the encryption mode when AES is used",
      "for encrypting SPA packets.The default is CBC",
      "mode, but others can be chosen such as CFB or",
      "OFB as long as this is also specified in the",
      "access.conf file on the server side. Note that",
      "the string ``legacy'' can be specified in order",
      "to generate SPA packets with the old initialization",
      "vector strategy used by versions of *dozeri*", "before 2.5."}},
    {'f', "fw-timeout", {"Specify SPA server firewall timeout from the", "client side."}},
    {0,
     "hmac-digest-type",
     {"Set the HMAC digest algorithm (default is", "sha256). Options are md5, sha1, sha256,",
      "sha384, or sha512."}},
    {0, "icmp-type", {"Set the ICMP type (used with '-P icmp')."}},
    {0, "icmp-code", {"Set the ICMP code (used with '-P icmp')."}},
    {0, "gpg-encryption", {"Use GPG encryption (default is Rijndael)."}},
    {0, "gpg-recipient-key", {"Specify the recipient GPG key name or ID."}},
    {0, "gpg-signer-key", {"Specify the signer's GPG key name or ID."}},
    {0, "gpg-no-signing-pw", {"Allow no signing password if none associated", "with GPG key."}},
    {0, "gpg-home-dir", {"Specify the GPG home directory."}},
    {0, "gpg-agent", {"Use GPG agent if available."}},
    {0, "gpg-exe", {"Set path to GPG binary."}},
    {0, "no-save-args", {"Do not save dozeri command line args to the", "$HOME/dozeri.run file."}},
    {0, "rc-file", {"Specify path to the dozeri rc file (default", "is $HOME/.ziradova)."}},
    {0,
     "server-resolve-ipv4",
     {"Force IPv4 address resolution from DNS for", "SPA server when using a hostname."}},
    {0,
     "save-rc-stanza",
     {"Save command line arguments to the", "$HOME/.ziradova stanza specified with the",
      "-n option."}},
    {0,
     "force-stanza",
     {"Used with --save-rc-stanza to overwrite all of", "the variables for the specified stanza."}},
    {0, "stanza-list", {"Dump a list of the stanzas found in", "$HOME/.ziradova."}},
    {0,
     "nat-local",
     {"Access a local service via a forwarded port", "on the dozerid server system."}},
    {0, "nat-port", {"Specify the port to forward to access a", "service via NAT."}},
    {0, "nat-rand-port", {"Have the dozeri client assign a random port", "for NAT access."}},
    {0, "no-home-dir", {"Do not allow the dozeri client to look for", "the user home directory."}},
    {0,
     "no-rc-file",
     {"Perform dozeri client operations without", "referencing a ~/.ziradova file."}},
    {0, "show-last", {"Show the last dozeri command line arguments."}},
    {0, "time-offset-plus", {"Add time to outgoing SPA packet timestamp."}},
    {0, "time-offset-minus", {"Subtract time from outgoing SPA packet", "timestamp."}},
};
// Fixes the entry count at 63: adding or removing an option breaks the build until this number is
// changed to match.
static_assert(sizeof(usage_entries) / sizeof(usage_entries[0]) == 63);

// The whole help: one usage line, a blank line, then each entry's rows, every row ending in a
// newline.
std::string usage_text()
{
    // The compiler joins DOZERI_PROG_NAME to the literals, so it must expand to a string literal.
    std::string text =
        "Usage: " DOZERI_PROG_NAME " -A <port list> [-s|-R|-a] -D <spa_server> [options]\n\n";
    for (const auto &e : usage_entries) {
        std::string col;
        // Example: {'A', "access"} gives " -A, --access", 13 characters, which are padded below to
        // 29.
        if (e.short_opt != 0) {
            col = std::string(" -") + e.short_opt + ", --" + e.long_opt;
        } else if (std::string(e.long_opt) == "use-hmac") {
            // use-hmac alone starts its "--" after one blank, in the column where the short
            // letters' "-" sits.
            col = std::string(" --") + e.long_opt;
        } else {
            // Five blanks put "--" in the same columns as the "--" of " -x, --", so long-only
            // names line up under the short forms' long names.
            col = std::string("     --") + e.long_opt;
        }
        // resize pads to 29 or cuts longer text. The longest current columns, for names such as
        // use-wget-user-agent, are 26 characters, which leaves at least three blanks before the
        // description. A column of 29 or more would leave none.
        col.resize(desc_column, ' ');
        text += col;
        text += e.lines[0];
        text += '\n';
        // Continuation lines stop at the first nullptr or after slot 9. For example, the nine-line
        // encryption-mode entry gives its option row and eight indented rows.
        for (std::size_t i = 1; i < 10 && e.lines[i] != nullptr; ++i) {
            // The same 29 blanks as desc_column, so continuation text starts under the first
            // line's text.
            text.append(desc_column, ' ');
            text += e.lines[i];
            text += '\n';
        }
    }
    // Built anew on each call; nothing is kept between calls.
    return text;
}

} // namespace

// Writes the help through log_msg rather than straight to a stream, so it follows whatever log_msg
// does with LOG_VERBOSITY_NORMAL.
void usage()
{
    // The header comes first: name, version, description and web address.
    log_msg(LOG_VERBOSITY_NORMAL, "\n%s client version %s\n%s - %s\n", DOZERI_PROG_NAME,
            DOZERI_VERSION, DOZERI_DESCRIPTION, DOZERI_WEB_ADDRESS);
    // The table goes in as a %s argument, not as the format, so a '%' in any description prints as
    // itself.
    log_msg(LOG_VERBOSITY_NORMAL, "%s", usage_text().c_str());
}
