// The console program: one knock per run, the exit status is the knock's.
#include "dozeri.h"
#include "platform.h"

int main(int argc, char **argv)
{
    // Keys pass through this process's memory: a crash must not write it out.
    plat::disable_core_dumps();
    // A write past the file-size limit fails and is cleaned up after, rather
    // than ending the program with a file half written.
    plat::ignore_file_size_signal();
    // argv is the program's own argument memory: key values given there are
    // overwritten once copied.
    return dozeri_command_hiding_keys(argc, argv);
}
