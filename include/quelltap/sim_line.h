/* quelltap simulator control: the line model behind every simulated device
 * (included by sim.h). Devices are numbered by the functions that add them
 * (QSim_AddUsbBox, QSim_AddPciCard ...): the simulator's device id, not the
 * DeviceHandle the library gives the card. */
#ifndef QUELLTAP_SIM_LINE_H_
#define QUELLTAP_SIM_LINE_H_

#include <stdint.h>

#include "quelltap/quelltap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Volts a line model starts with: on-hook level, no ringing. */
#define QSIM_ON_HOOK_VOLTS 48.0
#define QSIM_OFF_HOOK_VOLTS 8.0
#define QSIM_RING_VOLTS 75.0 /* ring AC amplitude: swing 150 V */

/* Line voltage: a DC level (its sign is the polarity) plus a 25 Hz ring
 * signal of the given amplitude (0 = not ringing), from the current simulated
 * instant on: a block or status packet of an earlier time still carries the
 * voltage of its own time. */
QT_API void QT_CALL QSim_SetLineVoltage(uint32_t device, uint32_t line, double dc_volts,
                                        double ring_volts);
/* Appends 8 kHz samples to the line's audio; they are played in order, one
 * block of 160 per 20 ms, from the sample of the current simulated instant on
 * (or right after the samples still queued), and silence (0) follows when
 * they run out. */
QT_API void QT_CALL QSim_QueueLineAudio(uint32_t device, uint32_t line, const int16_t* samples,
                                        uint32_t count);
/* Samples still queued on the line. */
QT_API uint32_t QT_CALL QSim_QueuedLineAudio(uint32_t device, uint32_t line);
/* A generator for the line's audio once the queue is empty: fills `count`
 * samples starting at sample number `first` (sample n is the one at n / 8000
 * s of simulated time). NULL removes it. */
typedef void(QT_CALL* QSimAudioSource)(void* context, uint64_t first, int16_t* samples,
                                       uint32_t count);
QT_API void QT_CALL QSim_SetLineAudioSource(uint32_t device, uint32_t line, QSimAudioSource source,
                                            void* context);
/* Drops queued audio and the generator, and restores the on-hook voltage. */
QT_API void QT_CALL QSim_ResetLine(uint32_t device, uint32_t line);

#ifdef __cplusplus
}
#endif

#endif /* QUELLTAP_SIM_LINE_H_ */
