// The rc variables, one row each: what the reader, the save, the key test and
// the protected list know of a variable. A new variable is its position
// (client_options.h) and its row here: with those it is read and saved.
// Internal to the knock client library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_constants.h"
#include "client_options.h"

enum rc_apply_result { RC_APPLY_OK, RC_APPLY_BAD, RC_APPLY_FATAL };

// How a row reads its value and writes it back.
enum class rc_kind : std::uint8_t {
    text, // copied into a text field, cut to the field; written as it is
    flag, // "Y" in either case sets it, any other value leaves it; Y or N
    number, // decimal within a range; written in decimal
    own, // a rule of its own
};

struct rc_var;

// A value rule: fills opts from the value. RC_APPLY_BAD: the value breaks
// the rule (any message of the rule itself is logged); RC_APPLY_FATAL: an
// allocation failed (logged).
using rc_read_fn = rc_apply_result (*)(client_options *opts, const rc_var &var, const char *val);
// A written form: the value that reads back as what opts holds, cut to size.
using rc_write_fn = void (*)(const client_options *opts, char *val, std::size_t size);

struct rc_rule {
    rc_kind kind;
    rc_read_fn read;
    rc_write_fn write; // nullptr: the variable is never written
};

struct rc_var {
    char name[MAX_RC_VAR_LEN];
    std::uint32_t pos; // selects the row's rule; its bit in rc_save_mask
    rc_rule rule; // the options field it fills is named in the rule
    bool is_protected; // a save asks before it replaces the line
    bool is_key; // its value is never shown in a message or log
};

// The 44 rc variables in table order (not position order).
extern const rc_var qel_var_array[QEL_RC_VAR_COUNT];

// The row of a position, or of a name (exact match), or nullptr.
const rc_var *rc_var_at(unsigned pos);
const rc_var *rc_var_named(const char *name);

// Name of the variable at position pos, or nullptr.
const char *rc_var_name(unsigned pos);
// Position of a variable name (exact match), or -1.
int rc_var_pos_of(const char *name);
// KEY, KEY_BASE64, HMAC_KEY, HMAC_KEY_BASE64 and the two GPG passwords.
bool rc_var_is_key(unsigned pos);
// The keys, GPG_RECIPIENT and GPG_SIGNER: a save asks before it drops them.
bool rc_var_is_protected(unsigned pos);

// Applies the value rule of the variable at pos to opts; RC_APPLY_BAD for a
// position that no row has.
rc_apply_result apply_rc_var(client_options *opts, unsigned pos, const char *val);
// Builds the written value of the variable at pos. false when it has none
// (the two GPG passwords, a position that no row has).
bool rc_var_value(unsigned pos, const client_options *opts, char *val, std::size_t size);
