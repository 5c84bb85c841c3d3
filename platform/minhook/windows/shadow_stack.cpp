// Hardware-enforced stack protection (user-mode shadow stacks): the
// processor keeps a second copy of every return address and faults a return
// whose address differs. A trampoline runs a displaced call as a push of the
// return address and a jump, which the shadow stack never saw, so the
// callee's return would fault.
#include "platform/minhook/os.h"

#include "platform/minhook/windows/nt_api.h"

namespace camrig::mh {

// Looked up at run time: the policy, and the call, exist from Windows 8 on,
// shadow stacks from Windows 10 20H1 on; a system that does not know them
// runs without.
// Read once: a process's shadow stacks are decided at its start.
bool ShadowStacksOn() {
    static const bool on = [] {
        const auto policy = nt::Proc<nt::GetMitigationPolicyFn>(L"kernel32.dll", "GetProcessMitigationPolicy");
        DWORD flags = 0;
        return policy && policy(GetCurrentProcess(), nt::kUserShadowStackPolicy, &flags, sizeof flags) &&
               (flags & nt::kPolicyEnabled);
    }();
    return on;
}

}  // namespace camrig::mh
