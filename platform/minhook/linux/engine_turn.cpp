#include "platform/minhook/linux/engine_turn.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>

#include <cerrno>
#include <cstddef>

#include "platform/minhook/linux/proc_reader.h"
#include "platform/minhook/linux/raw_syscall.h"

namespace camrig::mh {
namespace {

// The socket bound while this engine has the turn; -1 otherwise.
int g_turn = -1;

// A fork while this engine has the turn copies the bound socket into the
// child, which would keep the parent's name bound after the parent let go.
void CloseInChild() {
    if (g_turn >= 0) RawSyscall(SYS_close, g_turn);
    g_turn = -1;
}

void AppendDecimal(char* text, std::size_t& at, std::size_t capacity, unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0 && at + 1 < capacity) text[at++] = digits[--n];
}

// The 22nd field of /proc/self/stat: when the process started, in clock
// ticks since boot. With the id, it names this process alone even across
// id namespaces that share a network namespace.
unsigned long long StartTime() {
    char text[1024];
    if (ReadProcFile("/proc/self/stat", text, sizeof text) < 0) return 0;
    const char* c = text;
    for (const char* at = text; *at; ++at) {
        if (*at == ')') c = at + 1;  // the command name may hold spaces
    }
    for (int field = 2; field < 22 && *c; ++c) {
        if (*c == ' ') ++field;
    }
    unsigned long long v = 0;
    for (; *c >= '0' && *c <= '9'; ++c) v = v * 10 + static_cast<unsigned>(*c - '0');
    return v;
}

// The turn's address: a leading NUL puts it in the abstract namespace.
socklen_t TurnAddress(sockaddr_un& address) {
    ZeroBytes(&address, sizeof address);
    address.sun_family = AF_UNIX;
    const char prefix[] = "camrig-hook-engines/";
    std::size_t at = 1;
    for (const char* c = prefix; *c; ++c) address.sun_path[at++] = *c;
    AppendDecimal(address.sun_path, at, sizeof address.sun_path, static_cast<unsigned long long>(RawSyscall(SYS_getpid)));
    address.sun_path[at++] = '/';
    AppendDecimal(address.sun_path, at, sizeof address.sun_path, StartTime());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at);
}

long NowNs() {
    timespec t;
    RawSyscall(SYS_clock_gettime, CLOCK_MONOTONIC, Arg(&t));
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

}  // namespace

ETurn TakeEngineTurn(double seconds) {
    static const bool registered = pthread_atfork(nullptr, nullptr, CloseInChild) == 0;
    (void)registered;
    if (g_turn >= 0) return ETurn::Taken;
    // The name is made once per process: a forked child makes its own.
    static sockaddr_un address;
    static socklen_t length = 0;
    static long named_for = 0;
    if (const long pid = RawSyscall(SYS_getpid); pid != named_for) {
        length = TurnAddress(address);
        named_for = pid;
    }
    const long deadline = NowNs() + static_cast<long>(seconds * 1e9);
    for (;;) {
        const long fd = RawSyscall(SYS_socket, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return ETurn::Unavailable;
        const long bound = RawSyscall(SYS_bind, fd, Arg(&address), length);
        if (bound == 0) {
            g_turn = static_cast<int>(fd);
            return ETurn::Taken;
        }
        RawSyscall(SYS_close, fd);
        if (bound != -EADDRINUSE) return ETurn::Unavailable;
        if (NowNs() >= deadline) return ETurn::Busy;
        // Another engine changes code; its hold parks this thread too
        // meanwhile, so the wait is in short naps.
        const timespec nap = {0, 200000};
        RawSyscall(SYS_nanosleep, Arg(&nap), 0);
    }
}

void GiveEngineTurn() {
    if (g_turn < 0) return;
    RawSyscall(SYS_close, g_turn);
    g_turn = -1;
}

}  // namespace camrig::mh
