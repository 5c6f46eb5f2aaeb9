// Key generation: lengths per HMAC type, the -K file, keys with a stanza
// save that are never lost.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "qel.h"
#include "test_support.h"

namespace {

// Each test starts with an rc file that holds only an empty "[default]" stanza, inside the
// fixture's temporary home.
class KeyGen : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        write_file(rc_path(), "[default]\n");
    }
};

// "KEY_BASE64: <a>\nHMAC_KEY_BASE64: <b>\n" and the two lengths.
bool split_keys(const std::string &text, std::size_t *klen, std::size_t *hlen,
                std::string *key = nullptr)
{
    // The pattern must match the whole text: exactly two lines of base64 characters, in this
    // order, with nothing before or after. On any mismatch the outputs are left untouched.
    std::smatch m;
    static const std::regex re("^KEY_BASE64: ([A-Za-z0-9+/=]+)\nHMAC_KEY_BASE64: "
                               "([A-Za-z0-9+/=]+)\n$");
    if (!std::regex_match(text, m, re))
        return false;
    *klen = m[1].length();
    *hlen = m[2].length();
    // The key text is copied only for callers that ask for it; the lengths are always filled on a
    // match.
    if (key)
        *key = m[1];
    return true;
}

TEST_F(KeyGen, LengthsPerHmacType)
{
    // The expected lengths are base64 lengths, 4 characters per 3 bytes rounded up. A 32-byte key
    // gives 44, 64 bytes give 88, 16 give 24, 20 give 28, 128 give 172 and 1 byte gives 4. The
    // first case shows that with no HMAC type given, the HMAC key is 88 characters long.
    struct {
        std::vector<std::string> args;
        std::size_t klen;
        std::size_t hlen;
    } cases[] = {
        {{"-k"}, 44, 88},
        {{"-k", "--hmac-digest-type", "md5"}, 44, 24},
        {{"-k", "--hmac-digest-type", "sha1"}, 44, 28},
        {{"-k", "--hmac-digest-type", "sha256"}, 44, 88},
        {{"-k", "--hmac-digest-type", "sha384"}, 44, 172},
        {{"-k", "--hmac-digest-type", "sha512"}, 44, 172},
        {{"-k", "--hmac-digest-type", "sha3_256", "--hmac-key-len", "32"}, 44, 44},
        {{"-k", "--hmac-digest-type", "sha3_512", "--hmac-key-len", "128"}, 44, 172},
        {{"-k", "--key-len", "16", "--hmac-key-len", "1"}, 24, 4},
    };
    for (const auto &c : cases) {
        OptionsHolder opts;
        auto r = run(c.args, opts.get());
        EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS) << r.err;
        EXPECT_EQ(r.err, "");
        std::size_t k = 0, h = 0;
        ASSERT_TRUE(split_keys(r.out, &k, &h)) << r.out;
        // The last argument is printed on failure to tell the cases apart.
        EXPECT_EQ(k, c.klen) << c.args.back();
        EXPECT_EQ(h, c.hlen) << c.args.back();
    }
}

TEST_F(KeyGen, LibraryRefusalIsFatal)
{
    // Each argument set is refused by qel_key_gen. The message must carry the returned code and
    // qel_errstr's text for it, and nothing may reach stdout.
    struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-k", "--hmac-digest-type", "sha3_256"}, 69},
        {{"-k", "--key-len", "33"}, 68},
    };
    for (const auto &c : cases) {
        OptionsHolder opts;
        auto r = run(c.args, opts.get());
        EXPECT_EQ(r.status, CONFIG_STOP_FAILURE);
        EXPECT_EQ(r.err, "dozeri: qel_key_gen: Error " + std::to_string(c.code) + " - " +
                             qel_errstr(c.code) + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// The file is replaced, not rewritten in place: a reader that still holds
// the old file open keeps reading the old keys, whole, and the new file
// appears complete and owner-only, with nothing left beside it.
TEST_F(KeyGen, KeyFileIsOwnerOnlyAndReplaced)
{
    const std::string path = home_ + "/keys.txt";
    // The old text is longer than any new key file, so a rewrite in place that left its tail
    // behind would fail the key check.
    const std::string old_text = "old content that is longer than the new keys will ever be\n"
                                 "second line\nthird line\n" +
                                 std::string(400, 'x') + "\n";
    // The permissive mode set next makes the later 0600 check show that the new file got its own
    // mode rather than keeping the old one.
    write_file(path, old_text);
    ::chmod(path.c_str(), 0644);
#ifndef _WIN32
    // Windows refuses to replace a file that is held open without delete
    // sharing: there the write fails instead.
    const int reader = ::open(path.c_str(), O_RDONLY);
    // The reader is opened before the run, so it keeps hold of the file as it was.
    ASSERT_GE(reader, 0);
#endif
    OptionsHolder opts;
    auto r = run({"-K", path}, opts.get());
    EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS);
    EXPECT_EQ(r.out, "[+] Wrote Rijndael and HMAC keys to: " + path + "\n");
    std::size_t k = 0, h = 0;
    EXPECT_TRUE(split_keys(read_file(path), &k, &h)) << read_file(path);
    EXPECT_EQ(k, 44u);
    EXPECT_EQ(h, 88u);
    if (has_file_modes()) {
        EXPECT_EQ(file_mode(path), 0600u);
    }
#ifndef _WIN32
    // The buffer is 16 bytes larger than the old text, so pread from offset 0 also catches any
    // growth of the file the reader holds.
    std::string seen(old_text.size() + 16, '\0');
    const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    ASSERT_GE(n, 0);
    seen.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(seen, old_text) << "the old file was rewritten under its reader";
#endif
    // Only the rc directory and the key file may remain; a temporary file left beside the key file
    // would show up here.
    EXPECT_EQ(names_in(home_), (std::vector<std::string>{".ziradova", "keys.txt"}));

    // A path that did not exist before must also be created owner-only.
    const std::string fresh = home_ + "/new-keys";
    OptionsHolder opts2;
    r = run({"--key-gen-file", fresh}, opts2.get());
    EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS);
    if (has_file_modes()) {
        EXPECT_EQ(file_mode(fresh), 0600u);
    }

    OptionsHolder opts3;
    // A missing parent directory makes the run fail with the system error text after the path.
    r = run({"-K", home_ + "/no/such/dir/k"}, opts3.get());
    EXPECT_EQ(r.status, CONFIG_STOP_FAILURE);
    EXPECT_EQ(r.err, "Unable to create key gen file: " + home_ +
                         "/no/such/dir/k: No such file or directory\n");
}

#ifndef _WIN32
// A write of new keys that the file-size limit stops leaves the old file
// whole and nothing beside it: the old key file for -K (the call fails), the
// rc file for a save of the keys (the keys are then printed and the call
// fails). The next write works.
TEST_F(KeyGen, WriteStoppedByTheFileSizeLimitLeavesTheOldFile)
{
    const std::string keys = home_ + "/keys.txt";
    const std::string old_keys = "KEY_BASE64: T0xE\nHMAC_KEY_BASE64: T0xE\n";
    const std::string old_rc =
        "[default]\n# " + std::string(400, 'c') + "\n[host1]\nSPA_SERVER h\n";
    const std::string key_file_err =
        "Unable to create key gen file: " + keys + ": File too large\n";
    // "KEY_BASE64: " and 44 characters, "HMAC_KEY_BASE64: " and 88.
    const long long key_file_size = 12 + 44 + 1 + 17 + 88 + 1;
    struct {
        const char *what;
        std::vector<std::string> args;
        long long limit;
        std::string file; // what must keep its old text
        std::string old_text;
        std::string err;
    } cases[] = {
        {"-K, a part fits", {"-K", keys}, 100, keys, old_keys, key_file_err},
        {"-K, all but the last byte fits",
         {"-K", keys},
         key_file_size - 1,
         keys,
         old_keys,
         key_file_err},
        {"keys saved into the stanza",
         {"-k", "--save-rc-stanza", "-n", "host1"},
         300,
         rc_path(),
         old_rc,
         "update_rc() : Unable to write temporary rc file: " + rc_path() +
             ".updated: File too large\n[*] The generated keys were not written to the rc file.\n"},
    };
    for (const auto &c : cases) {
        write_file(rc_path(), old_rc);
        write_file(keys, old_keys);
        // Each case runs with its own file-size limit after both files are rewritten with their
        // old text, so every case starts from the same state.
        auto r = run_limited(c.args, c.limit);
        EXPECT_EQ(r.status, CONFIG_STOP_FAILURE) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(read_file(c.file), c.old_text) << c.what;
        EXPECT_EQ(names_in(home_), (std::vector<std::string>{".ziradova", "keys.txt"})) << c.what;
        // Only when the rc save fails are the keys printed to stdout.
        if (c.file == rc_path()) {
            std::size_t k = 0, h = 0;
            EXPECT_TRUE(split_keys(r.out, &k, &h)) << c.what << ": the keys are printed\n" << r.out;
        }
    }

    // Without a limit, both kinds of write must succeed again, which shows the stopped writes left
    // nothing behind that blocks them.
    OptionsHolder opts;
    auto r = run({"-K", keys}, opts.get());
    EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS) << r.err;
    std::size_t k = 0, h = 0;
    EXPECT_TRUE(split_keys(read_file(keys), &k, &h)) << read_file(keys);
    OptionsHolder saved;
    r = run({"-k", "--save-rc-stanza", "-n", "host1"}, saved.get());
    EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS) << r.err;
    // The saved name is padded to 28 columns: 10 letters and 18 spaces.
    EXPECT_NE(read_file(rc_path()).find(std::string("KEY_BASE64                  ") +
                                        saved->key_base64 + "\n"),
              std::string::npos);
}
#endif

TEST_F(KeyGen, SavedIntoTheStanza)
{
    // The host1 stanza has no keys yet, so no overwrite prompt is asked and no answers are given.
    write_file(rc_path(), "[default]\n[host1]\nSPA_SERVER h\n");
    OptionsHolder opts;
    auto r = run({"-k", "--save-rc-stanza", "-n", "host1"}, opts.get());
    EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS) << r.err;
    EXPECT_EQ(r.out, "[+] Wrote Rijndael and HMAC keys to rc file: " + rc_path() + "\n");
    const std::string rc = read_file(rc_path());
    EXPECT_NE(rc.find(std::string("KEY_BASE64                  ") + opts->key_base64 + "\n"),
              std::string::npos)
        << rc;
    EXPECT_NE(rc.find(std::string("HMAC_KEY_BASE64             ") + opts->hmac_key_base64 + "\n"),
              std::string::npos)
        << rc;
    // And they read back as the stanza's keys.
    OptionsHolder back;
    // Reading the stanza back with -T must give the same key and turn HMAC on.
    ASSERT_EQ(run({"-T", "-n", "host1"}, back.get()).status, CONFIG_CONTINUE);
    EXPECT_STREQ(back->key_base64, opts->key_base64);
    EXPECT_EQ(back->use_hmac, 1);

    // Old keys go when both overwrites are agreed to.
    write_file(rc_path(), "[host1]\nKEY_BASE64 T0xE\nHMAC_KEY_BASE64 T0xE\n");
    OptionsHolder again;
    r = run({"-k", "--save-rc-stanza", "-n", "host1"}, again.get(), "y\ny\n");
    EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS) << r.err;
    EXPECT_EQ(read_file(rc_path()), std::string("[host1]\nKEY_BASE64                  ") +
                                        again->key_base64 + "\nHMAC_KEY_BASE64             " +
                                        again->hmac_key_base64 + "\n");
}

// Keys that neither a key file nor the rc file received are printed, and
// the call fails instead of reporting success. A declined key leaves the
// whole file as it was: never one old key beside a new one.
TEST_F(KeyGen, KeysNotSavedArePrintedAndTheCallFails)
{
    const std::string both = "# keys\n[default]\n\n[host1]\nKEY_BASE64 T0xE\n"
                             "HMAC_KEY_BASE64 T0xE\nSPA_SERVER h\n";
    // A prompt and the newline after it appear on stdout before the printed keys.
    const std::string prompt = "Variable 'KEY_BASE64' found in stanza 'host1'. "
                               "Overwrite [N/y] ? \n";
    const std::string hmac_prompt = "Variable 'HMAC_KEY_BASE64' found in stanza 'host1'. "
                                    "Overwrite [N/y] ? \n";
    struct {
        const char *what;
        std::string rc;
        bool stale_tmp;
        const char *answers;
        std::string prompts; // what is asked before the save stops
    } cases[] = {
        {"overwrite declined", both, false, "N\nN\n", prompt},
        {"end of input at the first prompt", both, false, "", prompt},
        {"HMAC key declined", both, false, "y\nN\n", prompt + hmac_prompt},
        {"HMAC key asked first and declined",
         "[host1]\nHMAC_KEY_BASE64 T0xE\n# c\nKEY_BASE64 T0xE\n", false, "n\ny\n", hmac_prompt},
        {"text key declined", "[host1]\nKEY secret\n", false, "\n",
         "Variable 'KEY' found in stanza 'host1'. Overwrite [N/y] ? \n"},
        {"save failed", both, true, "", ""},
    };
    for (const auto &c : cases) {
        write_file(rc_path(), c.rc);
        // The temporary file is removed before each case, so only the stale_tmp case starts with
        // one.
        std::remove((rc_path() + ".updated").c_str());
        if (c.stale_tmp)
            write_file(rc_path() + ".updated", "");
        OptionsHolder opts;
        auto r = run({"-k", "--save-rc-stanza", "-n", "host1"}, opts.get(), c.answers);
        EXPECT_EQ(r.status, CONFIG_STOP_FAILURE) << c.what;
        EXPECT_EQ(read_file(rc_path()), c.rc) << c.what;
        EXPECT_EQ(file_exists(rc_path() + ".updated"), c.stale_tmp) << c.what;
        // The prompts must open stdout, and the printed keys must end it.
        EXPECT_EQ(r.out.substr(0, c.prompts.size()), c.prompts) << c.what;
        std::string keys = std::string("KEY_BASE64: ") + opts->key_base64 +
                           "\nHMAC_KEY_BASE64: " + opts->hmac_key_base64 + "\n";
        // Guards the substr below, which would throw if stdout were shorter than the key text.
        ASSERT_GE(r.out.size(), keys.size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - keys.size()), keys) << c.what;
        EXPECT_NE(r.err.find("[*] The generated keys were not written to the rc file.\n"),
                  std::string::npos)
            << c.what << r.err;
    }
}

} // namespace
