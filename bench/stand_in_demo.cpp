// A stand-in for the demo program: its first act is to read CLOCK_MONOTONIC, then it writes
// one line to standard output, "quibrel-demo-exec <nanoseconds> <arguments...>", and ends.
//
// The figure it serves is the time to the demo's exec, so as little as possible lies between
// the exec and that first act: on x86-64 Linux the program has no C library at all (its entry
// point reads the clock with one system call); elsewhere it is linked statically.

#if defined(__x86_64__) && defined(__linux__)

namespace {

constexpr long SysWrite = 1;
constexpr long SysClockGettime = 228;
constexpr long SysExitGroup = 231;
constexpr long ClockMonotonic = 1;

long SystemCall(long number, long a, long b, long c)
{
    long result = 0;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c)
                 : "rcx", "r11", "memory");
    return result;
}

struct Time {
    long seconds;
    long nanoseconds;
};

class Line {
public:
    void Append(const char* text)
    {
        for (; *text != '\0' && length_ < Capacity - 1; ++text)
            text_[length_++] = *text;
    }
    void Append(long long value)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 24);
        while (count > 0 && length_ < Capacity - 1)
            text_[length_++] = digits[--count];
    }
    void Write()
    {
        text_[length_++] = '\n';
        SystemCall(SysWrite, 1, reinterpret_cast<long>(text_), length_);
    }

private:
    static constexpr long Capacity = 1024;
    char text_[Capacity];
    long length_ = 0;
};

} // namespace

// Called by _start with the initial stack: argc, then argv.
extern "C" [[noreturn]] void QuibrelStandInMain(const long* stack)
{
    Time now{0, 0};
    SystemCall(SysClockGettime, ClockMonotonic, reinterpret_cast<long>(&now), 0);

    Line line;
    line.Append("quibrel-demo-exec ");
    line.Append(static_cast<long long>(now.seconds) * 1'000'000'000LL + now.nanoseconds);
    const long argc = stack[0];
    const char* const* argv = reinterpret_cast<const char* const*>(stack + 1);
    for (long i = 1; i < argc; ++i) {
        line.Append(" ");
        line.Append(argv[i]);
    }
    line.Write();
    SystemCall(SysExitGroup, 0, 0, 0);
    for (;;) {
    }
}

asm(".globl _start\n"
    "_start:\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call QuibrelStandInMain\n");

#else

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <unistd.h>

int main(int argc, char* argv[])
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds =
        static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;

    char line[1024];
    std::size_t length = static_cast<std::size_t>(
        std::snprintf(line, sizeof line - 1, "quibrel-demo-exec %lld", nanoseconds));
    for (int i = 1; i < argc && length < sizeof line - 2; ++i) {
        const int added = std::snprintf(line + length, sizeof line - 1 - length, " %s", argv[i]);
        length = added < 0 ? sizeof line - 2
                           : std::min(length + static_cast<std::size_t>(added), sizeof line - 2);
    }
    line[length++] = '\n';
    return ::write(STDOUT_FILENO, line, length) == static_cast<ssize_t>(length) ? 0 : 1;
}

#endif
