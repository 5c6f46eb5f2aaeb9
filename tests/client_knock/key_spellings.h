// The ways a key can be typed on the command line, and the words that the
// option parser leaves over: one table of what a knock must show, save and
// leave in its own argv for each. The in-process knock and the dozeri
// program read the same rows.
#pragma once

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace key_spellings {

// Typed where a key goes: no stream, file, file name or argv may hold it.
inline const std::string SECRET = "K3yZq9";
// The same, of letters that no option has: glued into a cluster, each of
// them would be a letter the parser names in a complaint of its own.
inline const std::string GLUED = "zqxjzqxj";
inline const std::vector<std::string> SECRETS = {SECRET, GLUED};

// Whether a complaint of the parser in text names a letter of secret, as it
// names a cluster's letters one a line ("invalid option -- 'z'").
inline bool names_a_letter_of(const std::string &text, const std::string &secret)
{
    const std::string mark = "-- '";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const std::size_t letter = at + mark.size();
        if (letter < text.size() && secret.find(text[letter]) != std::string::npos)
            return true;
    }
    return false;
}

// The first of SECRETS that text holds, or "" when it holds none.
inline std::string secret_in(const std::string &text)
{
    for (const std::string &s : SECRETS)
        if (text.find(s) != std::string::npos)
            return s;
    return "";
}

// Every row's words follow these, after the program's name.
inline const std::vector<std::string> BEFORE = {"-T", "-n", "web1"};

// Stanzas that knock in test mode: web1, and those that "-nkey",
// "-nweb_key=1" and "-n webkey=1" name, with keys of their own; bare has
// none, so a knock with it uses only the keys of the command line.
inline std::string rc_text()
{
    const std::string place = "SPA_SERVER 127.0.0.1\nALLOW_IP 10.1.2.3\nACCESS tcp/22\n";
    std::string text;
    for (const char *name : {"web1", "key", "web_key=1", "webkey=1"})
        text += std::string("[") + name + "]\n" + place + "KEY secretkey1\nHMAC_KEY hmacsecret2\n";
    return text + "[bare]\n" + place;
}

// The one line that refuses a word spelling a key, naming it as shown.
inline std::string refusal(const std::string &shown)
{
    return "[*] Refusing " + shown + ": it spells a key option but would not be read as one.\n";
}

struct row {
    std::vector<std::string> words; // after BEFORE
    // How the echo and argv show each word: '.' as typed, '=' with what
    // follows its first '=' masked, '*' masked whole.
    std::string shown;
    int status;
    // The whole of standard error; nullopt where the row does not pin it
    // (the knock fails later for a reason of its own).
    std::optional<std::string> err;
    // The saved words after BEFORE; nullopt: nothing is saved, the file
    // keeps its previous line.
    std::optional<std::vector<std::string>> saved;
    bool posixly_correct = false; // the parser does not reorder
    std::string out_holds{}; // a line that standard output holds ("": none asked)
};

// A key's name glued behind letters that take no value and characters that
// no option has: the parser reads each as an option letter, so a complaint
// of its would name the key's characters one by one.
inline std::vector<row> glued_rows()
{
    std::vector<row> out;
    for (const char *prefix : {"-T-", "-v-", "-vT-", "-T_", "-T.", "-r-", "-bT-"}) {
        for (const char *name : {"key", "KEY", "hmac_key", "HMAC-KEY", "key-rijndael",
                                 "Key_Base64_Hmac", "gpg_signing_pw"}) {
            const std::string word = std::string(prefix) + name + "=";
            out.push_back({{word + GLUED}, "=", 1, refusal(word + "********"), {}});
        }
    }
    return out;
}

// The rows as typed, before the glued ones.
inline std::vector<row> typed_rows()
{
    const std::string &s = SECRET;
    const std::string &g = GLUED;
    return {
        // One dash and a '=': a cluster of letters to the parser, a key file
        // named "EY=..." for -K, a port or a protocol for -p and -P, a host
        // for -H.
        {{"-KEY=" + s}, "=", 1, refusal("-KEY=********"), {}},
        {{"-Key-rijndael=" + s}, "=", 1, refusal("-Key-rijndael=********"), {}},
        {{"-vKEY=" + s}, "=", 1, refusal("-vKEY=********"), {}},
        {{"-gpg-signing-pw=" + s}, "=", 1, refusal("-gpg-signing-pw=********"), {}},
        {{"-gPG_SIGNING_PW=" + s}, "=", 1, refusal("-gPG_SIGNING_PW=********"), {}},
        {{"-v", "-HMAC_KEY=" + s}, ".=", 1, refusal("-HMAC_KEY=********"), {}},
        {{"-nkey=" + s}, "=", 1, refusal("-nkey=********"), {}},
        {{"-nKEY=" + s}, "=", 1, refusal("-nKEY=********"), {}},
        {{"-nwebkey=" + s}, "=", 1, refusal("-nwebkey=********"), {}},
        {{"-HMAC_KEY=" + s}, "=", 1, refusal("-HMAC_KEY=********"), {}},
        {{"-xyKEY=" + s}, "=", 1, refusal("-xyKEY=********"), {}},
        // The key's own first letter may take a value: -K to the parser.
        {{"-T-KEY=" + g}, "=", 1, refusal("-T-KEY=********"), {}},
        // Glued behind another option's letter, or given as its value, such a
        // word is that option's value, which spells a key.
        {{"-TU-KEY=" + g}, "=", 1, refusal("-TU-KEY=********"), {}},
        {{"-B-T-key=" + g}, "=", 1, refusal("-B-T-key=********"), {}},
        {{"-B", "-T-key=" + g}, ".=", 1, refusal("-T-key=********"), {}},
        {{"--save-packet=-T-key=" + g}, "=", 1, refusal("--save-packet=********"), {}},
        {{"-u-T-key=" + g}, "=", 1, refusal("-u-T-key=********"), {}},
        {{"--user-agent=-T-key=" + g}, "=", 1, refusal("--user-agent=********"), {}},
        // Anything but letters between a letter that takes a value and a
        // key's name makes the word that value, read, shown and saved as
        // given: a path (the packet file is not written, the args file
        // cannot be), a stanza, a user agent. Two words, or the long option,
        // give a stanza that the letters would not.
        {{"-B/dev/null/pkt_hmac-key=2"},
         ".",
         0,
         std::nullopt,
         std::vector<std::string>{"-B/dev/null/pkt_hmac-key=2"}},
        {{"-vB/dev/null/pkt_key=1"},
         ".",
         0,
         std::nullopt,
         std::vector<std::string>{"-vB/dev/null/pkt_key=1"}},
        {{"-E/dev/null/saved_key=1"}, ".", 1, std::nullopt, {}},
        {{"-nweb_key=1"}, ".", 0, "", std::vector<std::string>{"-nweb_key=1"}},
        {{"-u~key=1"}, ".", 0, "", std::vector<std::string>{"-u~key=1"}},
        {{"-u.key=1"}, ".", 0, "", std::vector<std::string>{"-u.key=1"}},
        {{"-u1key=1"}, ".", 0, "", std::vector<std::string>{"-u1key=1"}},
        {{"-Tu.key=1"}, ".", 0, "", std::vector<std::string>{"-Tu.key=1"}},
        {{"-uweb-key=1"}, ".", 0, "", std::vector<std::string>{"-uweb-key=1"}},
        {{"-n", "webkey=1"}, "..", 0, "", std::vector<std::string>{"-n", "webkey=1"}},
        {{"--named-config=webkey=1"},
         ".",
         0,
         "",
         std::vector<std::string>{"--named-config=webkey=1"}},
        // The rest of a cluster after the letter that takes a value, and the
        // value after a long option's '=', stand where a word of its own
        // would.
        {{"-U-KEY=" + s}, "=", 1, refusal("-U-KEY=********"), {}},
        {{"-vU-KEY=" + s}, "=", 1, refusal("-vU-KEY=********"), {}},
        {{"-n--key-hmac=" + s}, "=", 1, refusal("-n--key-hmac=********"), {}},
        {{"-B-KEY=" + s}, "=", 1, refusal("-B-KEY=********"), {}},
        {{"--named-config=--key-hmac=" + s}, "=", 1, refusal("--named-config=********"), {}},
        {{"--named=--key-hmac=" + s}, "=", 1, refusal("--named=********"), {}},
        {{"--destination=--key-rijndael=" + s}, "=", 1, refusal("--destination=********"), {}},
        {{"--server-cmd=--key-rijndael=" + s}, "=", 1, refusal("--server-cmd=********"), {}},
        {{"--spoof-user=-KEY=" + s}, "=", 1, refusal("--spoof-user=********"), {}},
        {{"--spoof-user=--hmac-key=" + s}, "=", 1, refusal("--spoof-user=********"), {}},
        {{"--nat-access=--key-hmac=" + s}, "=", 1, refusal("--nat-access=********"), {}},
        // Another option's value: a stanza, a user agent, a user, the name
        // of a packet file or of a key file.
        {{"-n", "--key-rijndael=" + s}, ".=", 1, refusal("--key-rijndael=********"), {}},
        {{"-u", "--key-hmac=" + s}, ".=", 1, refusal("--key-hmac=********"), {}},
        {{"-U", "--key-base64-hmac=" + s}, ".=", 1, refusal("--key-base64-hmac=********"), {}},
        {{"-B", "--key-hmac=" + s}, ".=", 1, refusal("--key-hmac=********"), {}},
        {{"-K", "--key-rijndael=" + s}, ".=", 1, refusal("--key-rijndael=********"), {}},
        {{"-u", "-KEY=" + s}, ".=", 1, refusal("-KEY=********"), {}},
        // Left over after "--".
        {{"--", "--key-rijndael=" + s}, ".*", 1, refusal("--key-rijndael=********"), {}},
        // Two dashes: an abbreviation of --hmac-key-len, no option at all in
        // another letter case or with '_', or a key variable's name.
        {{"--hmac-key=" + s}, "=", 1, refusal("--hmac-key=********"), {}},
        {{"--hmac-key", s}, ".*", 1, refusal("--hmac-key"), {}},
        {{"--KEY-RIJNDAEL=" + s}, "=", 1, refusal("--KEY-RIJNDAEL=********"), {}},
        {{"--Key-Hmac", s}, ".*", 1, refusal("--Key-Hmac"), {}},
        {{"--key_base64_hmac=" + s}, "=", 1, refusal("--key_base64_hmac=********"), {}},
        {{"--gpg-signing-pw=" + s}, "=", 1, refusal("--gpg-signing-pw=********"), {}},
        {{"--key=" + s}, "=", 1, refusal("--key=********"), {}},
        // Without reordering, a key option after a stray word is left over.
        {{"extra", "--key-rijndael=" + s}, "**", 1, refusal("--key-rijndael=********"), {}, true},
        {{"extra", "--key-hmac", s}, "***", 1, refusal("--key-hmac"), {}, true},
        // The key options as the parser takes them, and words without '='
        // that only look like a key.
        {{"--key-rijndael=" + s}, "=", 0, "", std::vector<std::string>{}},
        {{"--key-hmac", s}, ".*", 0, "", std::vector<std::string>{}},
        {{"--key-rij", s}, ".*", 0, "", std::vector<std::string>{}},
        // A key option's value is its key, whatever it spells, after '=' or
        // as the next word. Given to --key-rijndael, "--key-hmac=..." is a
        // Rijndael key and no HMAC key: bare knocks without one.
        {{"--key-rijndael=-secretkey=" + s}, "=", 0, "", std::vector<std::string>{}},
        {{"--key-rijndael=--key-hmac=" + s}, "=", 0, "", std::vector<std::string>{}},
        {{"--key-r=-KEY=" + s}, "=", 0, "", std::vector<std::string>{}},
        {{"--key-rijndael", "-secretkey=" + s}, ".*", 0, "", std::vector<std::string>{}},
        {{"--key-rijndael", "--key=" + s}, ".*", 0, "", std::vector<std::string>{}},
        {{"--key-rijndael", "-KEY=" + s}, ".*", 0, "", std::vector<std::string>{}},
        {{"--key-hmac", "-vKEY=" + s}, ".*", 0, "", std::vector<std::string>{}},
        {{"-n", "bare", "--key-rijndael", "--key-hmac=" + s},
         "...*",
         0,
         "",
         std::vector<std::string>{"-n", "bare"},
         false,
         "      HMAC Type: 0 (None)\n"},
        {{"-nkey"}, ".", 0, "", std::vector<std::string>{"-nkey"}},
        {{"-Dkey"}, ".", 0, "", std::vector<std::string>{"-Dkey"}},
        // Words the parser leaves over: never read, never shown, not saved.
        {{"extra"}, "*", 0, "", std::vector<std::string>{}},
        {{"--test", s}, ".*", 0, "", std::vector<std::string>{"--test"}},
        {{"--user-agent=", s}, ".*", 0, "", std::vector<std::string>{"--user-agent="}},
        {{"--key-hmac=", s}, "=*", 1, std::nullopt, std::vector<std::string>{}},
        {{"--", "-v"}, ".*", 0, "", std::vector<std::string>{"--"}},
        {{"extra", "-v"}, "**", 0, "", std::vector<std::string>{}, true},
        {{"-v", "extra"}, ".*", 0, "", std::vector<std::string>{"-v"}, true},
    };
}

inline const std::vector<row> &rows()
{
    static const std::vector<row> all = [] {
        std::vector<row> table = typed_rows();
        for (row &r : glued_rows())
            table.push_back(std::move(r));
        return table;
    }();
    return all;
}

// "-T -n web1 " and the row's words as the rules of shown give them, in the
// echo (mask the mask) or in argv (mask one '*' per character).
inline std::vector<std::string> shown_words(const row &r, const std::string &mask)
{
    std::vector<std::string> out = BEFORE;
    for (std::size_t i = 0; i < r.words.size(); ++i) {
        const std::string &w = r.words[i];
        const std::size_t eq = w.find('=');
        switch (r.shown[i]) {
        case '=':
            out.push_back(w.substr(0, eq + 1) +
                          (mask.empty() ? std::string(w.size() - eq - 1, '*') : mask));
            break;
        case '*': out.push_back(mask.empty() ? std::string(w.size(), '*') : mask); break;
        default: out.push_back(w); break;
        }
    }
    return out;
}

// The row as a label: its words, and whether the parser reorders.
inline std::string label(const row &r)
{
    std::string text = r.posixly_correct ? "POSIXLY_CORRECT:" : "";
    for (const std::string &w : r.words)
        text += " " + w;
    return text;
}

} // namespace key_spellings
