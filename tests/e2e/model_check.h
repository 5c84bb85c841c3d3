// A run's trace against the independent rig model, frame by frame.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/e2e/rig_model.h"
#include "tests/support/trace_rows.h"

// Runs the model over frames[from...] from its start state and checks each of
// those trace rows against it (live, camera, targets, tracking speeds and the
// collision calls that reached the host). Stops at the first mismatching frame.
void ExpectTraceMatchesModel(const std::vector<FTraceRow>& rows, const std::vector<HostFrameInput>& frames,
                             const ModelSettings& settings, std::size_t from = 0);
