// Every rig test starts from the records' load-time values, a fresh fake host
// and a log file of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig/camera_settings.h"
#include "rig/rig_state.h"
#include "rig/vector_types.h"
#include "tests/rig/fake_host.h"
#include "tests/support/scratch_folder.h"

class RigTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The log's messages, each without its time-stamp prefix.
    std::vector<std::string> LogMessages() const;

    ScratchFolder Scratch;  // holds the log
};

void ExpectNear(const FVector3& actual, const FVector3& expected, float tolerance = 1e-5f);
void ExpectNear(const FVector4& actual, const FVector4& expected, float tolerance = 1e-5f);
