/* quelltap simulator control: virtual CH375 USB boxes (included by sim.h).
 *
 * A box is present (plugged in) from QSim_AddUsbBox until QSim_UnplugUsbBox.
 * After the library's start command it sends its identification packet on
 * the interrupt pipe, then status packets (one voltage code per line, every
 * 4 ms unless set otherwise) and one block of line audio per 20 ms into the
 * driver's buffer, in the layout of its line count. Its lines are the line
 * model's lines of the returned device id (sim_line.h). Once identified, a
 * box hands its status packets to a waiting reader in runs of one voltage
 * window (16 packets, 32 half packets for 16 lines): the reader wakes at the
 * time of the last one, and every packet carries the voltages of its own
 * time.
 *
 * Device-change reports (arrival 3, removal pending 1, removal 0) go to the
 * thread that registered for them, the one that called Kv_InitialCard, and
 * reach the library only while that thread waits for messages in
 * QSim_GetMessage (on any window), as the chip library's hidden window of
 * that thread does on Windows. A thread that never waits for messages never
 * gets them. */
#ifndef QUELLTAP_SIM_USB_H_
#define QUELLTAP_SIM_USB_H_

#include <stdint.h>

#include "quelltap/quelltap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Faults, set and cleared with QSim_SetUsbBoxFault. */
#define QSIM_USB_STOP_BLOCKS 0x01u       /* no blocks while set; the schedule resumes after */
#define QSIM_USB_STOP_STATUS 0x02u       /* no status packets while set */
#define QSIM_USB_OPEN_FAILS 0x04u        /* every open of the box fails */
#define QSIM_USB_SECOND_OPEN_FAILS 0x08u /* an open while one handle is open fails */
#define QSIM_USB_READS_FAIL 0x10u        /* packet count, data and interrupt reads fail */
#define QSIM_USB_GARBAGE_STATUS 0x20u    /* status packets are random bytes */

/* Adds a present box and returns its simulator device id. `line_count` is
 * written as the two ASCII digits of the identification (any value 0..99, so
 * bad counts such as 0, 3, 17 or 99 are possible); `family` is byte 2. When
 * the library listens for device changes the box arrives as a plug-in. */
QT_API uint32_t QT_CALL QSim_AddUsbBox(uint32_t line_count, uint32_t family);
/* Sets byte `index` (0..7) of the identification packet: 0..1 the signature
 * ('E' 'L'), 2 the family, 4..5 the line-count digits. The box's block and
 * status layouts follow the line count these digits give. */
QT_API void QT_CALL QSim_SetUsbBoxIdent(uint32_t device, uint32_t index, uint32_t value);
QT_API void QT_CALL QSim_SetUsbBoxFault(uint32_t device, uint32_t fault, int32_t on);
/* While 1, device-change reports (arrival, removal) are held back; 0 delivers
 * the held ones in order. Lets a box be added and given its faults before the
 * library hears of it. */
QT_API void QT_CALL QSim_HoldUsbNotify(int32_t hold);
/* Time between status packets in microseconds (default 4000). */
QT_API void QT_CALL QSim_SetUsbStatusPeriodUs(uint32_t device, uint32_t period_us);
/* Pulls the box out (removal pending, then complete, is reported) or plugs
 * it in again (arrival). A re-plugged box starts afresh. 0 for an unknown box
 * or no change. */
QT_API int32_t QT_CALL QSim_UnplugUsbBox(uint32_t device);
QT_API int32_t QT_CALL QSim_PlugUsbBox(uint32_t device);

/* Queries. */
/* 1 while the box has received a start command and no stop. */
QT_API int32_t QT_CALL QSim_UsbBoxStarted(uint32_t device);
/* Blocks put into the driver's buffer, and 64-byte packets dropped because
 * the buffer (about 3 s of blocks) was full, since the box last started. */
QT_API uint32_t QT_CALL QSim_UsbBoxBlocksSent(uint32_t device);
QT_API uint32_t QT_CALL QSim_UsbBoxDroppedPackets(uint32_t device);
/* Status packets taken by interrupt reads since the box last started
 * (the identification not counted). */
QT_API uint32_t QT_CALL QSim_UsbBoxStatusPackets(uint32_t device);
QT_API uint32_t QT_CALL QSim_UsbBoxOpenHandles(uint32_t device);

#ifdef __cplusplus
}
#endif

#endif
