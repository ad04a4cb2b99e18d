/* quelltap simulator control: virtual CH365 PCI cards (included by sim.h).
 *
 * A card sits in one of 16 slots; the library opens slots 0, 1, ... and stops
 * at the first empty one. ZQ5810 cards answer a reset with a version buffer
 * and, once their processor runs, interrupt every 20 ms of clock time with a
 * block of audio, voltage codes and a trailer. ADC-family cards report an
 * 8-bit card class, keep A-law audio in their memory window and give one ADC
 * code per line on the data port; they interrupt once 0 then 7 was written to
 * the data port. Audio and line voltages come from the line model
 * (sim_line.h) under the device id returned here. Interrupts fall on the
 * clock's 20 ms grid, 10 ms after each multiple of 20 ms. */
#ifndef QUELLTAP_SIM_PCI_H_
#define QUELLTAP_SIM_PCI_H_

#include <stdint.h>

#include "quelltap/quelltap.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QSIM_PCI_ZQ5810 0
#define QSIM_PCI_ADC 1

/* Adds a card in the first free slot. ZQ5810: lines_or_class is the line
 * count its version buffer reports (4, 8 or 16 give a working card; 0..99 are
 * written as they are, to reach the bad-count paths; such a card delivers
 * 16-line blocks and also answers the ADC-family start with ADC-family blocks). ADC family: the
 * card class (for example 0x83). Returns the simulator's device id, or 0xFFFFFFFF when the kind is
 * unknown or all slots are taken. */
QT_API uint32_t QT_CALL QSim_AddPciCard(uint32_t kind, uint32_t lines_or_class);
/* The same in a chosen slot 0..15 (leave slots empty to make gaps);
 * 0xFFFFFFFF when the slot is taken or out of range. */
QT_API uint32_t QT_CALL QSim_AddPciCardAt(uint32_t slot, uint32_t kind, uint32_t lines_or_class);

/* Class bits a ZQ5810 card shows at I/O offset 128 (default 0). */
QT_API void QT_CALL QSim_SetPciCardClass(uint32_t device, uint32_t card_class);
/* The next `resets` resets of a ZQ5810 card yield a garbage version buffer. */
QT_API void QT_CALL QSim_SetPciGarbageResets(uint32_t device, uint32_t resets);
/* The 32 bytes a ZQ5810 card answers every reset with (NULL: its own again). */
QT_API void QT_CALL QSim_SetPciVersionBuffer(uint32_t device, const uint8_t* bytes);
/* The next `blocks` blocks of a ZQ5810 card carry the trailer 0x55 0xAB. */
QT_API void QT_CALL QSim_SetPciBadTrailers(uint32_t device, uint32_t blocks);
/* A stalled card raises no interrupt until un-stalled. */
QT_API void QT_CALL QSim_SetPciStalled(uint32_t device, int32_t stalled);
/* 1: an interrupt-wait abort (request 11) cancels only a wait in progress and
 * is lost when none is, as with the driver. 0 (default): it is kept until the
 * next wait takes it. */
QT_API void QT_CALL QSim_SetPciAbortOnlyInProgress(uint32_t device, int32_t on);

typedef struct QSimPciCounters {
  uint32_t resets;             /* reset pulses (32 on the control register) */
  uint32_t cpu_starts;         /* 64 on the control register */
  uint32_t cpu_stops;          /* 0 on the control register */
  uint32_t acquisition_starts; /* 7 on the data port after a 0 (ADC family) */
  uint32_t blocks;             /* interrupts delivered */
  uint32_t adc_latches;        /* 0 written to I/O offset 1 */
  uint32_t adc_reads;          /* 4-byte ADC reads from the data port */
  uint32_t interrupt_commands; /* command lists handed over (request 37) */
  uint32_t aborts;             /* interrupt-wait aborts (request 11) */
  uint32_t open;               /* 1 while the library has the card open */
  uint32_t interrupt_open;     /* 1 while an interrupt handle is open */
} QSimPciCounters;
/* 1 and the counters of the card, 0 for an unknown device. */
QT_API int32_t QT_CALL QSim_GetPciCounters(uint32_t device, QSimPciCounters* counters);

#ifdef __cplusplus
}
#endif

#endif
