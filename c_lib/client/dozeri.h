// The single entry of the knock client: one call makes one complete knock
// from a command line, exactly as the console program `dozeri` would.
#pragma once

// argv[0] is the program name, argv[1..argc-1] the options; only argc
// elements are read (no terminating null entry is needed).
// Returns 0 when the knock (or the non-knock action the arguments asked for:
// the version line, showing the last command line, help, a stanza list,
// key generation) completed, 1 when a step failed.
// Not re-entrant: the option parser's position, the log verbosity and the
// key prompt's buffer are process-wide; run at most one call at a time.
int dozeri_command(int argc, char **argv);

// The console program's entry: dozeri_command, and the text of every key
// option's value (--key-rijndael, --key-hmac, their Base64 forms, any
// spelling the parser accepts) is overwritten with '*' of the same length in
// argv itself before the options are read, so the process's command line as
// others see it no longer shows it. Only for the vector the process was
// started with; callers with a vector of their own use dozeri_command.
int dozeri_command_hiding_keys(int argc, char **argv);
