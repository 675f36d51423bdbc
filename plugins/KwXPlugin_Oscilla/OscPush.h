// Streaming of filled acquisition records to a subscribed IDE connection:
// the push event, the push thread OSCDataPushTask, the IDE command "push" and
// the connection-closed callback.
//
// A pushed block goes out through the core's byte output of the subscriber's
// connection (GdbPutChar, then GdbFlush): the core sends the bytes that one
// thread puts up to its flush as one piece, never inside a reply of that
// connection. The subscriber lock keeps the connection alive while a block is
// sent: the close callback, which runs before the core frees the connection,
// takes it too. The "push" command does not take it (the connection thread
// holds its send lock while the command runs, and the push thread waits for
// that send lock while it holds the subscriber lock).
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "KwGdb.h"
#include "kw_thread.h"

namespace osc {

// What the push side needs of the system; tests replace it.
struct PushOps {
  int (*condattrInit)(pthread_condattr_t* attr);
  int (*condattrSetclock)(pthread_condattr_t* attr, clockid_t clock);
  int (*startThread)(KwThreadEntry entry, void* arg, const KwThreadOptions& options, pthread_t* thread);
};
// nullptr restores the system's functions.
void SetPushOps(const PushOps* ops);

// Creates the push event; on failure *failedCall names the call that failed.
bool CreatePushEvent(const char** failedCall);
void SignalPushEvent();

// Starts OSCDataPushTask (SCHED_RR 47, the real-time CPU mask); false when it
// could not be started: sampling then works without push.
bool StartPushThread();
// Stops and joins the push thread (when it runs) and destroys the event.
void StopPushThread();
bool PushThreadRunning();

// Sends every filled record that waits (the push thread's step).
void PushFilledRecords();

// The subscriber's socket, -1 without one.
int32_t SubscriberSocket();

// The IDE command table {"push"} and the close callback.
extern const GdbCommand kPushCommands[];
void OscConnectionClosed(uint32_t socket);

}  // namespace osc
