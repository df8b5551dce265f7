// Time from exec to the first map of a program's top-level window, and the program's peak
// resident memory, for several programs in one interleaved series on the X server of
// $DISPLAY.
//
//   quibrel-bench-startup [--runs N] [--warm-up N] [--baseline NAME]
//                         -- NAME PROGRAM [ARGS...] [-- NAME PROGRAM [ARGS...]]...
//
// Each run starts the program (timestamp taken just before posix_spawn), waits without
// polling for the MapNotify on the root window of a top-level window whose _NET_WM_PID is
// the child's, ends the child with SIGTERM by its process id and reads ru_maxrss from wait4().
// Runs go round the programs, starting each round one program further on.

#include "bench_support.h"

#include <cstring>

namespace {

using namespace quibrel::bench;

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> mapMs;
    std::vector<double> peakMiB;
    std::vector<double> cpuMs;
    std::vector<double> faults;
    int failures = 0;
};

struct Options {
    int runs = 15;
    int warmUp = 2;
    std::string baseline;
    std::vector<Program> programs;
};

[[noreturn]] void Usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--warm-up N] [--baseline NAME] -- NAME PROGRAM "
                 "[ARGS...] [-- NAME PROGRAM [ARGS...]]...\n",
                 self);
    std::exit(2);
}

Options Parse(int argc, char* argv[])
{
    Options options;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            Usage(argv[0]);
        if (arg == "--runs")
            options.runs = std::atoi(argv[++i]);
        else if (arg == "--warm-up")
            options.warmUp = std::atoi(argv[++i]);
        else if (arg == "--baseline")
            options.baseline = argv[++i];
        else
            Usage(argv[0]);
    }
    while (i < argc) {
        ++i; // "--"
        Program program;
        for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
            if (program.name.empty())
                program.name = argv[i];
            else
                program.argv.emplace_back(argv[i]);
        }
        if (program.argv.empty())
            Usage(argv[0]);
        options.programs.push_back(std::move(program));
    }
    if (options.programs.empty() || options.runs < 1 || options.warmUp < 0)
        Usage(argv[0]);
    if (options.baseline.empty())
        options.baseline = options.programs.front().name;
    return options;
}

// One start of one program: time to its mapped window and its peak RSS in MiB.
struct Run {
    double mapMs = 0;
    double peakMiB = 0;
    double cpuMs = 0;  // user and system time, all threads
    double faults = 0; // minor and major page faults
};

double Ms(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

std::optional<Run> RunOnce(const XConnection& x, const Program& program,
                           const std::vector<std::string>& env)
{
    const std::int64_t start = MonotonicNanoseconds();
    Child child = Child::Spawn(program.argv, env);
    if (!child.Running())
        return std::nullopt;
    const auto mapped = WaitForMap(x, child, 20'000);
    const auto usage = child.Terminate();
    if (!mapped || !usage)
        return std::nullopt;
    return Run{Milliseconds(mapped->at - start), static_cast<double>(usage->ru_maxrss) / 1024.0,
               Ms(usage->ru_utime) + Ms(usage->ru_stime),
               static_cast<double>(usage->ru_minflt + usage->ru_majflt)};
}

} // namespace

int main(int argc, char* argv[])
{
    Options options = Parse(argc, argv);
    const XConnection x;
    if (!x.Ok() || !WatchRootWindow(x)) {
        std::fprintf(stderr, "quibrel-bench-startup: cannot watch the root window of $DISPLAY\n");
        return 1;
    }
    const std::vector<std::string> env = EnvironmentWith({});
    const std::size_t count = options.programs.size();
    const int total = options.warmUp + options.runs;
    for (int round = 0; round < total; ++round) {
        for (std::size_t k = 0; k < count; ++k) {
            Program& program = options.programs[(k + static_cast<std::size_t>(round)) % count];
            const auto run = RunOnce(x, program, env);
            if (round < options.warmUp)
                continue;
            if (!run) {
                ++program.failures;
                continue;
            }
            program.mapMs.push_back(run->mapMs);
            program.peakMiB.push_back(run->peakMiB);
            program.cpuMs.push_back(run->cpuMs);
            program.faults.push_back(run->faults);
        }
    }

    const Program* baseline = nullptr;
    for (const Program& program : options.programs) {
        if (program.name == options.baseline)
            baseline = &program;
    }
    const Summary baseMap =
        Summarise(baseline != nullptr ? baseline->mapMs : std::vector<double>{});
    const Summary basePeak =
        Summarise(baseline != nullptr ? baseline->peakMiB : std::vector<double>{});

    std::printf("exec to mapped window: %d interleaved runs each after %d warm-up round(s); "
                "medians, [min..max]\n",
                options.runs, options.warmUp);
    std::printf("%-18s %23s %7s  %22s %6s  %6s %5s %7s\n", "program", "exec -> map ms", "ratio",
                "peak RSS MiB", "+MiB", "CPU ms", "ratio", "faults");
    const Summary baseCpu =
        Summarise(baseline != nullptr ? baseline->cpuMs : std::vector<double>{});
    for (const Program& program : options.programs) {
        const Summary map = Summarise(program.mapMs);
        const Summary peak = Summarise(program.peakMiB);
        const Summary cpu = Summarise(program.cpuMs);
        const Summary faults = Summarise(program.faults);
        if (map.count == 0) {
            std::printf("%-18s  no window was mapped in %d runs\n", program.name.c_str(),
                        program.failures);
            continue;
        }
        const double ratio = baseMap.count > 0 ? map.median / baseMap.median : 0;
        const double extra = basePeak.count > 0 ? peak.median - basePeak.median : 0;
        const double cpuRatio =
            baseCpu.count > 0 && baseCpu.median > 0 ? cpu.median / baseCpu.median : 0;
        std::printf(
            "%-18s %6.1f [%6.1f..%6.1f] %6.3fx  %5.1f [%5.1f..%5.1f] %+6.1f  %6.1f %4.2fx %7.0f",
            program.name.c_str(), map.median, map.min, map.max, ratio, peak.median, peak.min,
            peak.max, extra, cpu.median, cpuRatio, faults.median);
        if (program.failures > 0)
            std::printf("   (%d runs without a window)", program.failures);
        std::printf("\n");
    }
    std::printf(
        "ratios and +MiB are against \"%s\" (median / median); CPU ms is user + system time "
        "of all the program's threads until it was ended, from wait4()\n",
        options.baseline.c_str());
    return 0;
}
