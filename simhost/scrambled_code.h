// Standing for a game whose code a protection wrapper unpacks at its entry
// point: the camera code's first bytes are scrambled while the plug-in loads
// and restored, in place, later.
#pragma once

#include <string>

// Turns the first bytes of the frame routine (the tick's call site) and of
// the seven camera functions into other bytes; none of the plug-in's
// patterns then matches. Nothing may run that code until it is restored.
// False, with the reason, when the code cannot be written.
bool ScrambleCameraCode(std::string& error);

// Writes the original bytes back, ascending byte by byte, so the first bytes
// of a function are in place before its later ones.
bool RestoreCameraCode(std::string& error);
