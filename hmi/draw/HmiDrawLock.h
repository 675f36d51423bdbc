// The drawing lock: one lock that serialises drawing between the PLC task
// that drives the HMI, the HMI's input threads and the controls. It is not
// recursive, and it knows its owner: a thread that takes it again, or that
// releases it without holding it, gets an error instead of a deadlock or a
// release of another thread's lock.
//
// The lock order of the HMI is drawing lock, event lock, trend lock wherever
// more than one is held.
#pragma once

// Takes the lock: 0, or EDEADLK when the calling thread holds it already (it
// is then held once, as before).
int HmiDrawLock();
// Releases the lock: 0, or EPERM when the calling thread does not hold it.
int HmiDrawUnlock();
// Whether the calling thread holds the lock.
bool HmiDrawLockHeld();
