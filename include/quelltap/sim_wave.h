/* quelltap simulator control: wave devices (included by sim.h). */
#ifndef QUELLTAP_SIM_WAVE_H_
#define QUELLTAP_SIM_WAVE_H_

#include <stdint.h>

#include "quelltap/quelltap.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
