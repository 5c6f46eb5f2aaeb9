// Knock sequence (being filled in; this stub keeps the library linkable).
#include "dozeri.h"

int dozeri_command(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return 1;
}
