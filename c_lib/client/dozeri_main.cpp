// The console program: one knock per run, the exit status is the knock's.
#include "dozeri.h"

int main(int argc, char **argv)
{
    return dozeri_command(argc, argv);
}
