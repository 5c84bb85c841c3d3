// What Linux adds to a hook's checks and code: nothing refuses a write the
// page walk allows, the unwinders read the modules' own frame data (copied
// code is not registered), and shadow stacks are read from the kernel.
#include "platform/minhook/os.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace camrig::mh {

const char* CodeWriteRefusal(const FCodeRange&) { return nullptr; }

// ARCH_SHSTK_STATUS: the features the thread has on, bit 0 the shadow stack.
bool ShadowStacksOn() {
    unsigned long features = 0;
    return syscall(SYS_arch_prctl, 0x5005, &features) == 0 && (features & 1);
}

void DescribeCopiedCode(const FCopiedCode&) {}

}  // namespace camrig::mh
