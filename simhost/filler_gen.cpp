// Writes a block of pseudo-random bytes, the same every build (fixed seed):
// the bulk of code a real game carries ahead of its camera functions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: filler_gen OUT MEBIBYTES\n");
        return 2;
    }
    const unsigned long mebibytes = std::strtoul(argv[2], nullptr, 10);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::uint64_t state = 0x9E3779B97F4A7C15ull;  // xorshift64*
    std::vector<std::uint64_t> block(1 << 17);    // 1 MiB
    for (unsigned long m = 0; m < mebibytes; ++m) {
        for (auto& word : block) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            word = state * 0x2545F4914F6CDD1Dull;
        }
        if (std::fwrite(block.data(), sizeof block[0], block.size(), out) != block.size()) {
            std::perror(argv[1]);
            return 1;
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
