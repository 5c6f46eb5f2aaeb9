// --portable on a benchmark's command line forces the library's portable
// paths (no AES-NI, no SHA extensions), beside OPENSSL_ia32cap for OpenSSL.
#pragma once

#include "cpu_features.h"

#include <cstring>

// Strips every --portable from argv before benchmark::Initialize sees it, which would report it as
// unrecognized; the other words are packed down in order, e.g. {prog, --portable, --x} becomes
// {prog, --x} with argc 2.
inline void take_portable_flag(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--portable") == 0)
            qel::cpu::force_portable(true);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // kept never exceeds argc, so this writes inside the original vector and keeps it
    // null-terminated.
    argv[argc] = nullptr;
}

// The qel_path context line records in the report which path the library was left on: hardware
// when AES-NI or SHA extensions are in use, portable otherwise.
#define QEL_BENCHMARK_MAIN()                                                                     \
    int main(int argc, char **argv)                                                              \
    {                                                                                            \
        take_portable_flag(argc, argv);                                                          \
        benchmark::Initialize(&argc, argv);                                                      \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                  \
            return 1;                                                                            \
        benchmark::AddCustomContext("qel_path", qel::cpu::use_aes_ni() || qel::cpu::use_sha_ni() \
                                                    ? "hardware where the CPU has it"            \
                                                    : "portable");                               \
        benchmark::RunSpecifiedBenchmarks();                                                     \
        benchmark::Shutdown();                                                                   \
        return 0;                                                                                \
    }
