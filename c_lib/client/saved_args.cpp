// The saved-arguments file `.dozeri.run` and the word split of its line.
#include "saved_args.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arg_secrets.h"
#include "log_msg.h"
#include "platform.h"
#include "qel_util.h"
#include "trusted_file.h"

namespace {

// Joined to the home directory when the options name no args file of their own.
constexpr const char *ARGS_SAVE_FILE_NAME = ".dozeri.run";

} // namespace

// A path named in the options is taken as it stands, before the --no-home-dir test, so -E works in
// that mode; otherwise the name goes under the home directory. An empty result means the reason
// was already logged.
std::string args_save_path(const client_options *opts)
{
    if (opts->args_save_file[0] != '\0')
        return opts->args_save_file;
    if (opts->no_home_dir) {
        log_msg(LOG_VERBOSITY_ERROR,
                "In --no-home-dir mode must set the args save file path with -E");
        return {};
    }
    std::string home = plat::home_dir();
    if (home.empty()) {
        log_msg(LOG_VERBOSITY_ERROR, "Unable to determine args save file");
        return {};
    }
    std::string path = plat::join_path(home, ARGS_SAVE_FILE_NAME);
    // Cut to 1023 characters so the path fits a buffer of ARGS_LINE_BUF_SIZE with its terminator.
    if (path.size() > ARGS_LINE_BUF_SIZE - 1)
        path.resize(ARGS_LINE_BUF_SIZE - 1);
    return path;
}

bool save_args(const std::string &path, int argc, char **argv)
{
    // Only a regular file of the user's with one name is replaced, looked at
    // before anything is written; the new line goes beside it and takes its
    // place whole, so a write that stops keeps the old line.
    private_output out;
    plat::write_place place;
    if (place_to_write(path.c_str(), write_rule::private_file, place) != 0 || !out.open(place)) {
        log_msg(LOG_VERBOSITY_ERROR, "Could not open args file: %s", path.c_str());
        return false;
    }
    // One entry per argv word, in the same order; any word not classified none is left out of the
    // line.
    const std::vector<arg_secret> kinds = classify_args(argc, argv);
    std::array<char, ARGS_LINE_BUF_SIZE> line{};
    // Counted as written, each word with its blank and the newline at the
    // end: a line cut to the buffer would replay as another command line
    // (a shorter host, say).
    std::size_t line_len = 1;
    for (int i = 0; i < argc; ++i) {
        if (kinds[static_cast<std::size_t>(i)] != arg_secret::none)
            continue;
        // Worked count: the words knock, -n and srv give 1 + 6 + 3 + 4 = 14, the bytes of each
        // word with its blank plus the newline. Any total over 1023 is refused, so the newline
        // always finds room in the 1024-byte buffer.
        line_len += std::strlen(argv[i]) + 1;
        if (line_len > ARGS_LINE_BUF_SIZE - 1) {
            log_msg(LOG_VERBOSITY_ERROR, "argument string too long, exiting.");
            // The line saved before stays as it was.
            out.abandon();
            return false;
        }
        strlcat(line.data(), argv[i], line.size());
        strlcat(line.data(), " ", line.size());
    }
    strlcat(line.data(), "\n", line.size());
    const std::size_t len = std::strlen(line.data());
    // A short write or a failed commit only brings a warning; true still comes back.
    if (std::fwrite(line.data(), 1, len, out.stream()) != len || !out.commit())
        log_msg(LOG_VERBOSITY_WARNING,
                "warning, did not write expected number of bytes to args save file");
    return true;
}

// Works in three passes. The word spans are found at white space, and each word is copied into its
// own terminated buffer so classify_args sees an argv. The text is then rebuilt from the line
// itself, taking the blanks between spans as they stand. For "knock -n srv" plus a newline the
// spans are 0-5, 6-8 and 9-12, and the last append adds the newline.
std::string shown_args_line(const char *line)
{
    struct span {
        std::size_t from, to;
    };
    std::vector<span> spans;
    for (std::size_t i = 0; line[i] != '\0';) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        const std::size_t from = i;
        while (line[i] != '\0' && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        spans.push_back({from, i});
    }
    // The words may hold keys: copies of ours, wiped once classified.
    std::vector<std::vector<char>> words;
    std::vector<char *> argv;
    words.reserve(spans.size());
    for (const span &w : spans) {
        // Its final size at once: a grown buffer would go back unwiped.
        words.emplace_back(w.to - w.from + 1, '\0');
        std::memcpy(words.back().data(), line + w.from, w.to - w.from);
    }
    // Taken only after every word is in place: no buffer is resized from here on, so these
    // pointers stay valid.
    for (auto &w : words)
        argv.push_back(w.data());
    const std::vector<arg_secret> kinds = classify_args(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    std::size_t at = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        shown.append(line + at, spans[k].from - at);
        switch (kinds[k]) {
        case arg_secret::key_value:
        case arg_secret::stray: shown += KEY_MASK; break;
        case arg_secret::key_inline: shown += masked_word(argv[k]); break;
        default: shown += argv[k]; break;
        }
        at = spans[k].to;
    }
    shown += line + at;
    for (auto &w : words)
        qel::secure_clear(w.data(), w.size());
    return shown;
}

// fgets stops after the first newline or after 1023 characters. line[0] is cleared first, so a
// file with no line leaves an empty text behind the 0. A refused open returns -1 with no message
// here.
int read_args_line(const std::string &path, std::array<char, ARGS_LINE_BUF_SIZE> &line)
{
    trusted_input input;
    switch (input.open(path.c_str())) {
    case trusted_input::opened: break;
    case trusted_input::open_failed:
        log_msg(LOG_VERBOSITY_ERROR, "Could not open args file: %s", path.c_str());
        return -1;
    case trusted_input::refused: return -1;
    }
    line[0] = '\0';
    const bool got = std::fgets(line.data(), static_cast<int>(line.size()), input.get()) != nullptr;
    return got ? 1 : 0;
}

int strtoargv(const char *args_str, char **argv_new, int *argc_new)
{
    // The limit checks the whole count, including words present on entry, while undo frees only
    // what this call added.
    const int start = *argc_new;
    std::string word;
    auto store = [&]() -> bool {
        char *copy = static_cast<char *>(std::malloc(word.size() + 1));
        if (copy == nullptr)
            return false;
        std::memcpy(copy, word.c_str(), word.size() + 1);
        argv_new[*argc_new] = copy;
        ++*argc_new;
        word.clear();
        // The word that passes MAX_CMDLINE_ARGS is stored and counted first, so undo frees it with
        // the rest; with start 0 the 29th word fails here.
        if (*argc_new > MAX_CMDLINE_ARGS)
            return false;
        argv_new[*argc_new] = nullptr;
        return true;
    };
    auto undo = [&]() {
        for (int i = start; i < *argc_new; ++i) {
            std::free(argv_new[i]);
            argv_new[i] = nullptr;
        }
        *argc_new = start;
        // Returns 0 so that return undo() hands the failure back.
        return 0;
    };
    for (const char *p = args_str; *p != '\0'; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            if (!word.empty() && !store())
                return undo();
        } else if (word.size() < ARGS_LINE_BUF_SIZE - 1) {
            word += *p;
        }
    }
    if (!word.empty() && !store())
        return undo();
    return 1;
}

void free_argv(char **argv_new, int *argc_new)
{
    // A vector whose first entry is null holds nothing to free; the count is still reset.
    if (argv_new == nullptr || argv_new[0] == nullptr) {
        if (argc_new != nullptr)
            *argc_new = 0;
        return;
    }
    for (int i = 0; i < *argc_new; ++i) {
        if (argv_new[i] == nullptr)
            break;
        std::free(argv_new[i]);
        argv_new[i] = nullptr;
    }
    *argc_new = 0;
}
