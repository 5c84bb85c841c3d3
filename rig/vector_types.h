// The host's vector types and the rig's own three-float vector.
#pragma once

struct FVector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct alignas(16) FVector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

// Four rows; row 3 is the translation.
struct FMatrix4 {
    FVector4 Rows[4];
};

static_assert(sizeof(FVector3) == 12);
static_assert(sizeof(FVector4) == 16 && alignof(FVector4) == 16);
static_assert(sizeof(FMatrix4) == 64);
