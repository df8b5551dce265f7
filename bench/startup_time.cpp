// Time from exec to the first map of a program's top-level window, its resident memory then,
// and its peak resident memory once it has settled, for several programs in one interleaved
// series on the X server of $DISPLAY.
//
//   quibrel-bench-startup [--runs N] [--warm-up N] [--baseline NAME] [--settle MS]
//                         [--evict LIST] [--smaps DIR] [--sizes]
//                         -- NAME PROGRAM [ARGS...] [-- NAME PROGRAM [ARGS...]]...
//
// Each run starts the program (timestamp taken just before posix_spawn), waits without
// polling for the MapNotify on the root window of a top-level window whose _NET_WM_PID is
// the child's and reads the child's VmRSS. It then waits until the child has used no CPU
// time for MS milliseconds (default 300; at most 5 s), ends it with SIGTERM by its process id
// and reads ru_maxrss (the peak) from wait4(). Runs go round the programs, starting each round
// one program further on.
//
// --evict LIST: before each run, every file named in LIST (one path a line) is dropped from
// the page cache with posix_fadvise(POSIX_FADV_DONTNEED), and what is still cached is counted
// with mincore(): pages that another running process maps cannot be dropped.
// --smaps DIR: /proc/PID/smaps of each program's last run, at map and settled, is copied to
// DIR/NAME.map.smaps and DIR/NAME.settled.smaps.
// --sizes: the size of each program's window at its map in the last run is printed, which tells
// whether a program drew at the scale it was meant to.

#include "bench_support.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace quibrel::bench;

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> mapMs;
    std::vector<double> mapRssMiB;
    std::vector<double> peakMiB;
    std::vector<double> cpuMs;
    std::vector<double> faults;
    int failures = 0;
    std::optional<std::pair<int, int>> lastSize;
};

struct Options {
    int runs = 15;
    int warmUp = 2;
    std::string baseline;
    int settleMs = 300;
    std::vector<std::string> evict;
    std::string smapsDir;
    bool sizes = false;
    std::vector<Program> programs;
};

[[noreturn]] void Usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--warm-up N] [--baseline NAME] [--settle MS] "
                 "[--evict LIST] [--smaps DIR] [--sizes] -- NAME PROGRAM [ARGS...] "
                 "[-- NAME PROGRAM [ARGS...]]...\n",
                 self);
    std::exit(2);
}

Options Parse(int argc, char* argv[])
{
    Options options;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sizes") {
            options.sizes = true;
            continue;
        }
        if (i + 1 >= argc)
            Usage(argv[0]);
        if (arg == "--runs")
            options.runs = std::atoi(argv[++i]);
        else if (arg == "--warm-up")
            options.warmUp = std::atoi(argv[++i]);
        else if (arg == "--baseline")
            options.baseline = argv[++i];
        else if (arg == "--settle")
            options.settleMs = std::atoi(argv[++i]);
        else if (arg == "--evict") {
            std::ifstream list(argv[++i]);
            for (std::string path; std::getline(list, path);) {
                if (!path.empty())
                    options.evict.push_back(path);
            }
            if (options.evict.empty())
                Usage(argv[0]);
        } else if (arg == "--smaps")
            options.smapsDir = argv[++i];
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
    if (options.programs.empty() || options.runs < 1 || options.warmUp < 0 || options.settleMs < 0)
        Usage(argv[0]);
    if (options.baseline.empty())
        options.baseline = options.programs.front().name;
    return options;
}

// One start of one program: time to its mapped window, its RSS then and its peak RSS, in MiB.
struct Run {
    double mapMs = 0;
    double mapRssMiB = 0;
    double peakMiB = 0;
    double cpuMs = 0;  // user and system time, all threads
    double faults = 0; // minor and major page faults
    std::optional<std::pair<int, int>> size;
};

double Ms(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// VmRSS of a process in MiB; 0 when it cannot be read.
double RssMiB(pid_t pid)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

// User and system time of a process in clock ticks; -1 when it cannot be read.
long long CpuTicks(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        else if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// Waits until the process has used no CPU time for the given time (at most five seconds).
void WaitUntilSettled(const Child& child, int settleMs)
{
    constexpr int step = 50;
    long long last = CpuTicks(child.Pid());
    int still = 0;
    for (int waited = 0; still < settleMs && waited < 5000; waited += step) {
        if (WaitReadable({child.ExitFd()}, step))
            return; // it ended
        const long long now = CpuTicks(child.Pid());
        still = now == last ? still + step : 0;
        last = now;
    }
}

// The window's width and height, when the server still knows it.
std::optional<std::pair<int, int>> WindowSize(const XConnection& x, xcb_window_t window)
{
    const XcbPointer<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.Get(), xcb_get_geometry(x.Get(), window), nullptr));
    if (!geometry)
        return std::nullopt;
    return std::pair<int, int>{geometry->width, geometry->height};
}

void CopySmaps(pid_t pid, const std::string& to)
{
    std::ofstream(to) << ReadFile("/proc/" + std::to_string(pid) + "/smaps");
}

// Drops the files from the page cache; gives how much of them is still cached, in bytes, and
// notes it for each file in stillCached.
std::uint64_t Evict(const std::vector<std::string>& paths,
                    std::vector<std::pair<std::uint64_t, std::string>>& stillCached)
{
    stillCached.clear();
    std::uint64_t cached = 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const std::string& path : paths) {
        const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info{};
        if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || info.st_size == 0)
            continue;
        ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
        void* map = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED,
                           file.get(), 0);
        if (map == MAP_FAILED)
            continue;
        const auto pages = static_cast<std::size_t>((info.st_size + page - 1) / page);
        std::vector<unsigned char> resident(pages);
        if (::mincore(map, static_cast<std::size_t>(info.st_size), resident.data()) == 0) {
            std::uint64_t inFile = 0;
            for (const unsigned char r : resident)
                inFile += (r & 1) != 0 ? static_cast<std::uint64_t>(page) : 0;
            if (inFile > 0)
                stillCached.emplace_back(inFile, path);
            cached += inFile;
        }
        ::munmap(map, static_cast<std::size_t>(info.st_size));
    }
    return cached;
}

std::optional<Run> RunOnce(const XConnection& x, const Program& program,
                           const std::vector<std::string>& env, const Options& options)
{
    const std::int64_t start = MonotonicNanoseconds();
    Child child = Child::Spawn(program.argv, env);
    if (!child.Running())
        return std::nullopt;
    const auto mapped = WaitForMap(x, child, 20'000);
    const double mapRss = mapped ? RssMiB(child.Pid()) : 0;
    if (mapped && !options.smapsDir.empty())
        CopySmaps(child.Pid(), options.smapsDir + "/" + program.name + ".map.smaps");
    const auto size = mapped && options.sizes ? WindowSize(x, mapped->window)
                                              : std::optional<std::pair<int, int>>{};
    if (mapped)
        WaitUntilSettled(child, options.settleMs);
    if (mapped && !options.smapsDir.empty())
        CopySmaps(child.Pid(), options.smapsDir + "/" + program.name + ".settled.smaps");
    const auto usage = child.Terminate();
    if (!mapped || !usage)
        return std::nullopt;
    return Run{Milliseconds(mapped->at - start),
               mapRss,
               static_cast<double>(usage->ru_maxrss) / 1024.0,
               Ms(usage->ru_utime) + Ms(usage->ru_stime),
               static_cast<double>(usage->ru_minflt + usage->ru_majflt),
               size};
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
    std::vector<double> leftCachedMiB;
    std::vector<std::pair<std::uint64_t, std::string>> stillCached;
    for (int round = 0; round < total; ++round) {
        for (std::size_t k = 0; k < count; ++k) {
            Program& program = options.programs[(k + static_cast<std::size_t>(round)) % count];
            if (!options.evict.empty())
                leftCachedMiB.push_back(static_cast<double>(Evict(options.evict, stillCached)) /
                                        1048576.0);
            const auto run = RunOnce(x, program, env, options);
            if (round < options.warmUp)
                continue;
            if (!run) {
                ++program.failures;
                continue;
            }
            program.mapMs.push_back(run->mapMs);
            program.mapRssMiB.push_back(run->mapRssMiB);
            program.peakMiB.push_back(run->peakMiB);
            program.cpuMs.push_back(run->cpuMs);
            program.faults.push_back(run->faults);
            program.lastSize = run->size;
        }
    }

    const Program* baseline = nullptr;
    for (const Program& program : options.programs) {
        if (program.name == options.baseline)
            baseline = &program;
    }
    const Summary baseMap =
        Summarise(baseline != nullptr ? baseline->mapMs : std::vector<double>{});
    const Summary baseMapRss =
        Summarise(baseline != nullptr ? baseline->mapRssMiB : std::vector<double>{});
    const Summary basePeak =
        Summarise(baseline != nullptr ? baseline->peakMiB : std::vector<double>{});
    const Summary baseCpu =
        Summarise(baseline != nullptr ? baseline->cpuMs : std::vector<double>{});

    std::printf("exec to mapped window: %d interleaved runs each after %d warm-up round(s); "
                "medians, [min..max]\n",
                options.runs, options.warmUp);
    std::printf("%-18s %23s %6s  %13s  %22s %6s  %6s %5s %6s\n", "program", "exec -> map ms",
                "ratio", "RSS at map", "peak RSS MiB", "+MiB", "CPU ms", "ratio", "faults");
    for (const Program& program : options.programs) {
        const Summary map = Summarise(program.mapMs);
        const Summary mapRss = Summarise(program.mapRssMiB);
        const Summary peak = Summarise(program.peakMiB);
        const Summary cpu = Summarise(program.cpuMs);
        const Summary faults = Summarise(program.faults);
        if (map.count == 0) {
            std::printf("%-18s  no window was mapped in %d runs\n", program.name.c_str(),
                        program.failures);
            continue;
        }
        const double ratio = baseMap.count > 0 ? map.median / baseMap.median : 0;
        const double mapExtra = baseMapRss.count > 0 ? mapRss.median - baseMapRss.median : 0;
        const double extra = basePeak.count > 0 ? peak.median - basePeak.median : 0;
        const double cpuRatio =
            baseCpu.count > 0 && baseCpu.median > 0 ? cpu.median / baseCpu.median : 0;
        std::printf("%-18s %6.1f [%6.1f..%6.1f] %5.3fx  %5.1f %+6.2f  %5.1f [%5.1f..%5.1f] "
                    "%+6.2f  %6.1f %4.2fx %6.0f",
                    program.name.c_str(), map.median, map.min, map.max, ratio, mapRss.median,
                    mapExtra, peak.median, peak.min, peak.max, extra, cpu.median, cpuRatio,
                    faults.median);
        if (program.failures > 0)
            std::printf("   (%d runs without a window)", program.failures);
        std::printf("\n");
    }
    std::printf(
        "ratios and +MiB are against \"%s\" (median / median); RSS at map is VmRSS when the "
        "window mapped, the peak is ru_maxrss from wait4() once the program had settled; CPU ms "
        "is user + system time of all the program's threads until it was ended\n",
        options.baseline.c_str());
    if (options.sizes) {
        std::printf("window at its map, last run:");
        for (const Program& program : options.programs) {
            if (program.lastSize)
                std::printf(" %s %dx%d;", program.name.c_str(), program.lastSize->first,
                            program.lastSize->second);
            else
                std::printf(" %s unknown;", program.name.c_str());
        }
        std::printf("\n");
    }
    if (!options.evict.empty()) {
        const Summary left = Summarise(leftCachedMiB);
        std::printf("cold: before each run %zu files were dropped from the page cache; still "
                    "cached after it: median %.2f MiB [%.2f..%.2f] (pages that running "
                    "processes map)\n",
                    options.evict.size(), left.median, left.min, left.max);
        std::sort(stillCached.rbegin(), stillCached.rend());
        std::printf("  most still cached before the last run (KiB):");
        for (std::size_t i = 0; i < stillCached.size() && i < 6; ++i) {
            const std::string& path = stillCached[i].second;
            std::printf(" %s %llu;", path.substr(path.rfind('/') + 1).c_str(),
                        static_cast<unsigned long long>(stillCached[i].first / 1024));
        }
        std::printf("\n");
    }
    return 0;
}
