// The hold signal: choosing it, installing its handler over the host's,
// and sending the host's own uses of it on to the host's handler.
#include "platform/minhook/linux/hold_state.h"

#include <cstdlib>
#include <cstring>

#include <link.h>
#include <signal.h>
#include <sys/syscall.h>

#include "platform/minhook/linux/engine_turn.h"
#include "platform/minhook/linux/proc_reader.h"

namespace camrig::mh::hold {

namespace {

// The signal named by CAMRIG_HOLD_SIGNAL: a number, SIGRTMIN+N or SIGRTMAX-N
// (the SIG prefix optional); SIGRTMIN+4 when unset. 0 for anything else.
int ChooseHoldSignal(const char* text) {
    if (!text || !*text) return SIGRTMIN + 4;
    const char* c = text;
    int signal = 0;
    if (*c >= '0' && *c <= '9') {
        signal = ParseDecimal(c);
    } else {
        if (StartsWith(c, "SIG")) c += 3;
        int sign = 0;
        if (StartsWith(c, "RTMIN")) {
            signal = SIGRTMIN;
            sign = 1;
        } else if (StartsWith(c, "RTMAX")) {
            signal = SIGRTMAX;
            sign = -1;
        } else {
            return 0;
        }
        c += 5;
        if ((sign > 0 && *c == '+') || (sign < 0 && *c == '-')) {
            ++c;
            if (*c < '0' || *c > '9') return 0;
            const char* digits = c;
            const int offset = ParseDecimal(c);
            if (c - digits > 3) return 0;
            signal += sign * offset;
        }
    }
    if (*c != 0 || c - text > 16) return 0;
    return signal >= SIGRTMIN && signal <= SIGRTMAX ? signal : 0;
}

int FindModuleCode(dl_phdr_info* info, std::size_t, void* data) {
    auto& range = *static_cast<FRange*>(data);
    const std::uintptr_t address = range.Begin;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && address >= begin && address < begin + ph.p_memsz) {
            range = {begin, begin + ph.p_memsz};
            return 1;
        }
    }
    return 0;
}

// Whether an action is the hold handler of another engine in this process
// (another module built from this code): its mask carries the handler mark,
// which no program that blocks signals through the C library can set.
bool IsOtherEngine(const struct sigaction& action) {
    if (!(action.sa_flags & SA_SIGINFO) || action.sa_sigaction == HoldHandler) return false;
    unsigned long mask_word;
    std::memcpy(&mask_word, &action.sa_mask, sizeof mask_word);
    return (mask_word >> (kHandlerMark - 1)) & 1;
}

// The signal to install on, starting from the one wanted: one that another
// engine here holds is passed over for the next real-time signal that has
// no handler at all. 0 when there is none.
int FreeSignalFrom(int wanted) {
    const int count = SIGRTMAX - SIGRTMIN + 1;
    for (int k = 0; k < count; ++k) {
        const int signal = SIGRTMIN + (wanted - SIGRTMIN + k) % count;
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0 || IsOtherEngine(current)) continue;
        if (k == 0) return signal;  // the host's own handler, if any, is forwarded to
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) return signal;
    }
    return 0;
}

bool InstallOn(int signal) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = HoldHandler;
    // On the alternate stack where a thread has one: a thread on a small
    // stack keeps it for signals.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    // Nothing else runs on a held thread, not even another signal's handler.
    sigfillset(&action.sa_mask);
    unsigned long mask_word;
    static_assert(kHandlerMark <= 8 * sizeof mask_word);
    std::memcpy(&mask_word, &action.sa_mask, sizeof mask_word);
    mask_word |= 1UL << (kHandlerMark - 1);
    std::memcpy(&action.sa_mask, &mask_word, sizeof mask_word);
    return sigaction(signal, &action, &g_install.Previous) == 0;
}

}  // namespace

bool IsHoldRequest(const siginfo_t* info) {
    if (!info || info->si_code != SI_QUEUE) return false;
    const auto value = reinterpret_cast<std::uint64_t>(info->si_value.sival_ptr);
    return (value & ~0xFFFFFFFFULL) == kRequestTag && info->si_pid == g_shared.Pid.load();
}

// Everything that is not a hold request goes where it went before the engine
// was installed. The host handler's own mask is not applied: this handler
// already runs with every signal blocked.
void ForwardToPrevious(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_install.Previous;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler == SIG_DFL) {
        // The default for a real-time signal ends the process; let it, once
        // this handler has returned and the signal is no longer blocked.
        struct sigaction fallback;
        std::memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        RawSyscall(SYS_tgkill, RawSyscall(SYS_getpid), RawSyscall(SYS_gettid), signal);
        return;
    }
    previous.sa_handler(signal);
}

}  // namespace camrig::mh::hold

namespace camrig::mh {

using namespace hold;

bool InstallThreadHold() {
    if (g_install.Installed) return true;
    if (kSignalsDeferred && g_install.RuntimeCode.Begin == g_install.RuntimeCode.End) {
        FRange found = {reinterpret_cast<std::uintptr_t>(&sigaction), 0};
        if (dl_iterate_phdr(FindModuleCode, &found) == 1) g_install.RuntimeCode = found;
    }
    const char* setting = std::getenv("CAMRIG_HOLD_SIGNAL");
    const int signal = ChooseHoldSignal(setting);
    if (signal == 0) {
        SetHoldFailure(EHoldFailure::BadSetting);
        HoldFailureDetail()
            .Text("CAMRIG_HOLD_SIGNAL=")
            .Text(setting)
            .Text(" is not a real-time signal (a number in SIGRTMIN..SIGRTMAX, SIGRTMIN+N or SIGRTMAX-N)");
        return false;
    }
    // Another engine could be choosing its signal at this moment.
    const ETurn turn = TakeEngineTurn(kTurnSeconds);
    if (turn == ETurn::Busy) return Fail(EHoldFailure::EngineBusy);
    g_install.Signal = FreeSignalFrom(signal);
    const bool installed = g_install.Signal != 0 && InstallOn(g_install.Signal);
    if (turn == ETurn::Taken) GiveEngineTurn();
    if (!installed) {
        SetHoldFailure(EHoldFailure::SetupFailed);
        HoldFailureDetail().Text("cannot install the handler of the hold signal ").Decimal(g_install.Signal ? g_install.Signal : signal);
        return false;
    }
    g_install.Installed = true;
    return true;
}

void RemoveThreadHold() {
    if (!g_install.Installed) return;
    // Ignoring first discards a request still pending for some thread, which
    // the previous action (often the default: terminate) must never see.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(g_install.Signal, &ignore, nullptr);
    sigaction(g_install.Signal, &g_install.Previous, nullptr);
    g_install.Installed = false;
}

}  // namespace camrig::mh
