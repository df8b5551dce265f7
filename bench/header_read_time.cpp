// The header read that decides how the demo starts, alone: IsWindowsProgram on each file
// given, timed call by call (the file in the page cache, as it is once the look-up has
// found it).
//
//   quibrel-bench-header [--runs N] FILE...

#include "bench_support.h"
#include "demo_program.h"

#include <cstring>

int main(int argc, char* argv[])
{
    using namespace quibrel::bench;
    int runs = 1000;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
        runs = std::atoi(argv[2]);
        first = 3;
    }
    if (runs < 1 || first >= argc) {
        std::fprintf(stderr, "usage: %s [--runs N] FILE...\n", argv[0]);
        return 2;
    }
    std::printf("Header read (IsWindowsProgram), %d calls each:\n", runs);
    for (int i = first; i < argc; ++i) {
        const std::string path = argv[i];
        const bool windows = quibrel::IsWindowsProgram(path);
        std::vector<double> times;
        times.reserve(static_cast<std::size_t>(runs));
        for (int run = 0; run < runs; ++run) {
            const std::int64_t start = MonotonicNanoseconds();
            const bool again = quibrel::IsWindowsProgram(path);
            times.push_back(Milliseconds(MonotonicNanoseconds() - start));
            if (again != windows)
                return 1;
        }
        const Summary summary = Summarise(times);
        std::printf("  %-8s %-52s median %.4f ms, max %.4f ms\n", windows ? "Windows" : "native",
                    path.c_str(), summary.median, summary.max);
    }
    return 0;
}
