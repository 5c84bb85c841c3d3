// Helpers of the config loader that others use too. FCameraSettings::Load itself
// is declared with the record in rig/camera_settings.h.
#pragma once

#include <string>

#include "rig/vector_types.h"

// The module file name without its folder (only '\' separates) and extension.
std::string ModuleBaseName(std::string path);

// True, and out filled, when text holds exactly three numbers.
bool ParseVector3(const std::string& text, FVector3& out);
