#include "controls/record_hook.h"

// The binding is read and reported; nothing records yet.
void OnRecordKeyPressed() {}
