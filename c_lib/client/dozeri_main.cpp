// The console program: one knock per run, the exit status is the knock's.
#include "dozeri.h"

int main(int argc, char **argv)
{
    // argv is the program's own argument memory: key values given there are
    // overwritten once copied.
    return dozeri_command_hiding_keys(argc, argv);
}
