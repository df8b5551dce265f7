// The launcher's display-mode query alone, against the X server of $DISPLAY (meant for the
// Xorg with the dummy driver and 40 modes on its primary output that tools/bench.sh starts).
//
//   quibrel-bench-modes [--runs N]
//
// The first call also learns whether RandR is present (one QueryExtension round trip, which
// the launcher's toolkit has already made); it is printed apart. The other calls are timed
// one by one on the same connection, as the launcher makes its one call.

#include "bench_support.h"
#include "catalogue.h"
#include "randr_source.h"

#include <cstring>

int main(int argc, char* argv[])
{
    using namespace quibrel::bench;
    int runs = 50;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::atoi(argv[2]);
    if (runs < 1 || (argc != 1 && argc != 3)) {
        std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
        return 2;
    }
    const XConnection x;
    if (!x.Ok()) {
        std::fprintf(stderr, "quibrel-bench-modes: cannot open $DISPLAY\n");
        return 1;
    }

    const std::int64_t firstStart = MonotonicNanoseconds();
    const QList<quibrel::Resolution> first = quibrel::QueryRandrModes(x.Get(), x.ScreenNumber());
    const double firstMs = Milliseconds(MonotonicNanoseconds() - firstStart);

    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    std::size_t modeCount = 0;
    for (int i = 0; i < runs; ++i) {
        const std::int64_t start = MonotonicNanoseconds();
        const QList<quibrel::Resolution> modes =
            quibrel::QueryRandrModes(x.Get(), x.ScreenNumber());
        times.push_back(Milliseconds(MonotonicNanoseconds() - start));
        modeCount = static_cast<std::size_t>(modes.size());
    }
    const quibrel::DisplayModeCatalogue catalogue = quibrel::BuildCatalogue(first);
    const Summary summary = Summarise(times);
    std::printf("mode query (QueryRandrModes): %zu modes on the chosen output, %zu sizes\n",
                modeCount, catalogue.size());
    std::printf("  median %.3f ms, min %.3f ms, max %.3f ms over %d calls; first call with "
                "the extension look-up %.3f ms\n",
                summary.median, summary.min, summary.max, runs, firstMs);
    return modeCount == static_cast<std::size_t>(first.size()) ? 0 : 1;
}
