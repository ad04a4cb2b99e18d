/* quelltap simulator control: wave devices (included by sim.h).
 *
 * The simulated wave input completes one buffer every 20 ms of clock time
 * (its captured bytes are silence); the simulated wave output plays each
 * buffer it is given for as long as the buffer lasts (640 bytes = 20 ms) and
 * appends it, once played, to a stereo 16-bit 8000 Hz WAV file when one is
 * set. Settings take effect when the library next opens its devices
 * (Kv_InitialCard); QSim_Reset restores the defaults.
 */
#ifndef QUELLTAP_SIM_WAVE_H_
#define QUELLTAP_SIM_WAVE_H_

#include <stdint.h>

#include "quelltap/quelltap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The WAV file the output writes, created (emptied) when the output opens
 * and complete after every block. NULL: the file named by the environment
 * variable QUELLTAP_SIM_WAVE_OUT, or none (what is played is discarded). */
QT_API void QT_CALL QSim_SetWaveOutFile(const char* path);
/* 0 makes the default input or output device missing; both present by default. */
QT_API void QT_CALL QSim_SetWaveDevices(int32_t input_present, int32_t output_present);
/* The next `count` input buffers complete with half their bytes recorded. */
QT_API void QT_CALL QSim_ShortWaveInBuffers(uint32_t count);
/* Buffers completed by the input and played by the output since they were
 * last opened (kept after they close). */
QT_API uint32_t QT_CALL QSim_WaveInBuffers(void);
QT_API uint32_t QT_CALL QSim_WaveOutBuffers(void);

#ifdef __cplusplus
}
#endif

#endif
