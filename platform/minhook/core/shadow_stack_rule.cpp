#include "platform/minhook/core/shadow_stack_rule.h"

#include <Zydis/Zydis.h>

namespace camrig::mh {

const char* ShadowStackRefusal(const std::uint8_t* target, const FTargetPlan& plan, bool shadow_stacks) {
    if (!shadow_stacks) return nullptr;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    for (std::size_t i = 0; i < plan.Count; ++i) {
        ZydisDecodedInstruction in;
        const std::size_t length = plan.Offsets[i + 1] - plan.Offsets[i];
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, target + plan.Offsets[i], length, &in))) {
            return "the entry cannot be decoded";
        }
        if (in.meta.category == ZYDIS_CATEGORY_CALL) {
            return "the process runs with shadow stacks and the bytes the patch replaces hold a call";
        }
    }
    return nullptr;
}

}  // namespace camrig::mh
