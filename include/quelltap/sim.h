/* quelltap simulator control: the simulated hardware of the Linux build (and
 * of the Windows test build). Not part of the product DLL.
 *
 * Time: one discrete-event clock runs every sleep, wait, timer and calendar
 * time of the library. A thread that calls a blocking function here or in the
 * library takes part in the simulation until it ends; such threads run one
 * at a time, in a fixed order at each instant, and simulated time moves on
 * only while every one of them is blocked. The same input therefore gives
 * the same output, run after run. Wrap any other blocking call of a
 * participating thread (joining a thread, reading a pipe) in
 * QSim_ExternalBegin / QSim_ExternalEnd.
 */
#ifndef QUELLTAP_SIM_H_
#define QUELLTAP_SIM_H_

#include <stdint.h>

#include "quelltap/quelltap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Clock ---- */
/* 0 = as fast as possible; x = x times real time (QUELLTAP_SIM_SPEED). */
QT_API void QT_CALL QSim_SetSpeed(double speed);
QT_API uint64_t QT_CALL QSim_NowMs(void);
QT_API void QT_CALL QSim_SleepMs(uint32_t ms);
QT_API void QT_CALL QSim_ExternalBegin(void);
QT_API void QT_CALL QSim_ExternalEnd(void);
/* A thread of the caller's own takes part from its first blocking call, at
 * whatever instant that falls on. To have it take part from its start, in a
 * fixed order: QSim_ThreadCreating() on the creator just before starting it,
 * QSim_ThreadStarted() first thing on the new thread, QSim_ThreadEnded() as
 * its last call of the simulator. */
QT_API void QT_CALL QSim_ThreadCreating(void);
QT_API void QT_CALL QSim_ThreadStarted(void);
QT_API void QT_CALL QSim_ThreadEnded(void);

/* ---- Windows: in-process message queues standing in for window handles ---- */
QT_API void* QT_CALL QSim_CreateWindow(void);
QT_API void QT_CALL QSim_DestroyWindow(void* window);
/* Waits up to timeout_ms of simulated time (0xFFFFFFFF: forever) for the next
 * message; 1 when one was taken. */
QT_API int32_t QT_CALL QSim_GetMessage(void* window, uint32_t timeout_ms, uint32_t* message,
                                       uint32_t* wparam, uint32_t* lparam);
QT_API uint32_t QT_CALL QSim_PendingMessages(void* window);

/* ---- Events (for the network listen) ---- */
QT_API void* QT_CALL QSim_CreateEvent(void);
QT_API void QT_CALL QSim_CloseEvent(void* event);
/* 1 when the event was set within timeout_ms; resets it. */
QT_API int32_t QT_CALL QSim_WaitEvent(void* event, uint32_t timeout_ms);

/* ---- Chip libraries ---- */
/* library: 0 = "CH375DLL.DLL", 1 = "CH365DLL.DLL". */
QT_API void QT_CALL QSim_SetLibraryLoadable(uint32_t library, int32_t loadable);

/* ---- Diagnostics ---- */
/* Receives each diagnostic text instead of standard output; NULL restores it.
   One call at a time; text the sink makes the library log (through an export)
   reaches it after the call in progress returns. */
typedef void(QT_CALL* QSimLogSink)(const char* text, uint32_t length, void* context);
QT_API void QT_CALL QSim_SetLogSink(QSimLogSink sink, void* context);

/* ---- Files ---- */
/* The next `count` file writes of the library fail (a full disk). */
QT_API void QT_CALL QSim_FailFileWrites(uint32_t count);
/* Open file handles and live library threads, to find leaks. */
QT_API uint32_t QT_CALL QSim_OpenFileCount(void);
QT_API uint32_t QT_CALL QSim_LiveThreadCount(void);

/* Resets the simulated world: removes every device and fault (call while the
 * library is not started). */
QT_API void QT_CALL QSim_Reset(void);

#ifdef __cplusplus
}
#endif

#include "quelltap/sim_line.h"
#include "quelltap/sim_pci.h"
#include "quelltap/sim_usb.h"
#include "quelltap/sim_wave.h"

#endif /* QUELLTAP_SIM_H_ */
