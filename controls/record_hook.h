// Where the record key lands. Called on the camera thread in the frame the
// record key goes down; it must return at once, allocate nothing and make no
// system call (hand the work to a worker thread).
#pragma once

void OnRecordKeyPressed();
