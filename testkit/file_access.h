// Root opens any device node; a thread that gives up its override of file
// permissions meets a node it may not open, as a user without the udev rule
// does. Capabilities belong to a thread and to the threads it starts later.
#ifndef VESK_TESTKIT_FILE_ACCESS_H
#define VESK_TESTKIT_FILE_ACCESS_H

// Turns the calling thread's override of file permissions off or back on;
// false when the system refused.
bool setFileAccessOverride(bool enabled);

#endif
