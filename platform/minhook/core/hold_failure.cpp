#include "platform/minhook/hold_failure.h"

#include <cstdio>

namespace camrig::mh {
namespace {

// One record per thread: each caller reads the failure of its own last
// call, which another thread's call (MH_Uninitialize clears the record as it
// starts) can neither overwrite nor race with.
thread_local FHoldFailure g_failure;
thread_local std::size_t g_detail_length = 0;
thread_local char g_text[64 + kHoldDetailSize];

void Append(char c) {
    if (g_detail_length + 1 >= kHoldDetailSize) return;
    g_failure.Detail[g_detail_length++] = c;
    g_failure.Detail[g_detail_length] = 0;
}

// The reason in words; %d stands for the thread where one is named.
const char* Words(EHoldFailure reason) {
    switch (reason) {
    case EHoldFailure::None: return "";
    case EHoldFailure::BadSetting: return "a setting of the thread hold is not usable";
    case EHoldFailure::SetupFailed: return "the thread hold cannot be set up";
    case EHoldFailure::TakenOver: return "the thread hold was taken over";
    case EHoldFailure::ThreadListUnreadable: return "cannot list this process's threads";
    case EHoldFailure::TooManyThreads: return "too many threads to hold";
    case EHoldFailure::ThreadRefuses: return "thread %d keeps the hold out";
    case EHoldFailure::ThreadStopped: return "thread %d is stopped";
    case EHoldFailure::ThreadUnreachable: return "thread %d cannot be held now";
    case EHoldFailure::ThreadUnresponsive: return "thread %d did not stop in time";
    case EHoldFailure::RequestRefused: return "the request to hold thread %d was refused";
    case EHoldFailure::PlaceUnknown: return "where thread %d stands cannot be read";
    case EHoldFailure::InsideChangingBytes:
        return "thread %d stands inside the instructions being replaced, where it could not resume";
    case EHoldFailure::EngineBusy: return "another hook engine in this process kept its turn to change code";
    }
    return "the thread hold failed";
}

}  // namespace

const FHoldFailure& LastHoldFailure() { return g_failure; }

FHoldFailure& HoldFailureRecord() {
    g_detail_length = 0;
    while (g_detail_length < kHoldDetailSize && g_failure.Detail[g_detail_length]) ++g_detail_length;
    if (g_detail_length == kHoldDetailSize) g_detail_length = kHoldDetailSize - 1;
    return g_failure;
}

void ClearHoldFailure() {
    g_failure = FHoldFailure{};
    g_detail_length = 0;
}

void SetHoldFailure(EHoldFailure reason, int thread) {
    g_failure.Reason = reason;
    g_failure.Thread = thread;
    g_failure.Detail[0] = 0;
    g_detail_length = 0;
}

FDetail& FDetail::Text(const char* s) {
    while (s && *s) Append(*s++);
    return *this;
}

FDetail& FDetail::Char(char c) {
    Append(c);
    return *this;
}

FDetail& FDetail::Decimal(long long v) {
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    if (v < 0) Append('-');
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (n > 0) Append(digits[--n]);
    return *this;
}

FDetail& FDetail::Hex(unsigned long long v, int min_digits) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v != 0 || n < min_digits);
    while (n > 0) Append(digits[--n]);
    return *this;
}

FDetail HoldFailureDetail() { return {}; }

namespace {
thread_local const char* g_refusal = nullptr;
}  // namespace

const char* LastRefusalText() { return g_refusal ? g_refusal : ""; }

void SetRefusal(const char* why) { g_refusal = why; }

// Formatted only when asked for: the record is filled while other threads are
// held, where formatting is best left alone.
const char* LastHoldFailureText() {
    const FHoldFailure& f = g_failure;
    if (f.Reason == EHoldFailure::None) {
        g_text[0] = 0;
        return g_text;
    }
    if (f.Detail[0]) {
        std::snprintf(g_text, sizeof g_text, "%s", f.Detail);
        return g_text;
    }
    // The words, with the thread's id where they name one.
    const char* words = Words(f.Reason);
    std::size_t n = 0;
    for (const char* c = words; *c && n + 24 < sizeof g_text; ++c) {
        if (c[0] == '%' && c[1] == 'd') {
            n += static_cast<std::size_t>(std::snprintf(g_text + n, sizeof g_text - n, "%d", f.Thread));
            ++c;
        } else {
            g_text[n++] = *c;
        }
    }
    g_text[n] = 0;
    return g_text;
}

}  // namespace camrig::mh
