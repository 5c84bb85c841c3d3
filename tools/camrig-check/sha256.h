// SHA-256 (FIPS 180-4), for the fingerprint of a game's executable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class FSha256 {
public:
    FSha256();
    void Update(std::span<const std::uint8_t> bytes);
    // The digest of everything passed so far; the object is spent afterwards.
    std::array<std::uint8_t, 32> Finish();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> State;
    std::array<std::uint8_t, 64> Pending{};
    std::size_t PendingSize = 0;
    std::uint64_t TotalBytes = 0;
};

// Lower-case hex of a digest.
std::string HexDigest(const std::array<std::uint8_t, 32>& digest);

std::string Sha256Hex(std::span<const std::uint8_t> bytes);
