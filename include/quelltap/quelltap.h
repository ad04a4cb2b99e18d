/* quelltap: driver library for multi-line telephone recording hardware.
 *
 * The flat C interface a recording application calls. Every argument and
 * result is a 32-bit value on the 32-bit Windows target (pointers included);
 * every function uses the stdcall convention there. Results follow one rule:
 * 1 for success, 0 for failure, unless a function says otherwise; a query for
 * a card or line that does not exist returns its neutral value.
 *
 * Per-line functions take a DeviceHandle and a line number first. A non-zero
 * DeviceHandle names a card (KV_GetDevHandle) and the line is that card's
 * local line 0..15; a DeviceHandle of 0 makes the line a global line number
 * counted over all cards in table order.
 *
 * Call order: Kv_InitialCard once, Kv_RegisteAppMainWndHandle, then the
 * queries and recording calls, and Kv_ReleaseCard before unloading.
 */
#ifndef QUELLTAP_QUELLTAP_H_
#define QUELLTAP_QUELLTAP_H_

#include <stdint.h>

#if defined(_WIN32)
#define QT_CALL __stdcall
#define QT_API
#else
#define QT_CALL
#define QT_API __attribute__((visibility("default")))
#endif

/* No function lets an exception out: C++ callers see noexcept. */
#ifdef __cplusplus
#define QT_NOEXCEPT noexcept
#else
#define QT_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Window messages posted to the registered window. */
#define QT_MSG_OFF_HOOK 0x8000u   /* wParam = local line, lParam = DeviceHandle */
#define QT_MSG_ON_HOOK 0x8001u    /* wParam = local line, lParam = DeviceHandle */
#define QT_MSG_RING 0x8002u       /* ADC-family cards: wParam = line, lParam = DeviceHandle */
#define QT_MSG_USB_CHANGE 0x8006u /* wParam 3 plugged in, 0 removed; lParam = DeviceHandle */

#define QT_INVALID_HANDLE 0xFFFFFFFFu

/* File units: a record frame (20 ms: a 33-byte GSM 06.10 frame and the hook byte, 0xFF while
 * Kv_PhoneIsPickUp is 1, else 0x00) and a GSM 6.10 WAV block (40 ms). */
#define QT_RECORD_FRAME_BYTES 34u
#define QT_GSM_BLOCK_BYTES 65u

/* Filled by Kv_OpenWaveFile and handed back to the other reader calls. */
typedef struct WaveFileInfo {
  uint32_t format;      /* 0 record file, 1 PCM, 6 A-law, 17 IMA ADPCM, 49 GSM 6.10 */
  uint32_t file_size;   /* bytes */
  uint32_t data_offset; /* 0, 44 or 60 */
  uint32_t unit_size;   /* 34 record file, 65 GSM, 1 sample formats */
  uint32_t seconds;     /* whole seconds of audio */
  uint32_t rate_figure; /* per-format constant */
  uint32_t reserved;
  uint32_t file; /* open file; the caller closes it */
} WaveFileInfo;

/* The caller's buffer for Kv_ReadWaveFileData; `data` continues for as many
 * bytes as the units asked for need. */
typedef struct WaveDataBlock {
  uint32_t format;
  uint32_t byte_count;
  uint8_t data[4];
} WaveDataBlock;

/* Start-up, shutdown and cards. */
/* Reads CARD_SET.DAT from the current folder and starts the cards: USB boxes, or PCI cards only
 * when no box answers. 1 when cards were started; 0 when none was found (read why with
 * Kv_GetCardError; a box plugged in later still starts) and 0 when already started. 0 also when
 * start-up fails part way (no memory): what it had started is stopped, and a later call starts
 * afresh. */
QT_API int32_t QT_CALL Kv_InitialCard(uint32_t reserved1, uint32_t reserved2,
                                      uint32_t reserved3) QT_NOEXCEPT;
/* Stops every card and thread; call it before unloading the library. Always 1. */
QT_API int32_t QT_CALL Kv_ReleaseCard(void) QT_NOEXCEPT;
/* Copies the text of the latest start-up failure; 1024 bytes always suffice. A single blank
 * when the last start-up found nothing to report. Reading does not clear it. */
QT_API void QT_CALL Kv_GetCardError(char* buffer) QT_NOEXCEPT;
/* Number of cards found. Kv_ReleaseCard does not reset it; the next Kv_InitialCard does. */
QT_API uint32_t QT_CALL Kv_GetCardNumber(void) QT_NOEXCEPT;
/* Lines of the card with this DeviceHandle (0 for an unknown handle); with 0, the total number
 * of lines of all cards, which is the range of global line numbers. */
QT_API uint32_t QT_CALL Kv_GetLineIdNumber(uint32_t device) QT_NOEXCEPT;
/* Card class 0..255 of the first card, a PCI card; 0 with no card or with USB boxes. */
QT_API uint32_t QT_CALL Kv_GetCardClass(void) QT_NOEXCEPT;
/* DeviceHandle of the n-th card in use (0, 1, ...), QT_INVALID_HANDLE past the last. A USB
 * box's handle is 16 or more; a PCI card's is its index, so the first PCI card's is 0, which
 * per-line calls take as global numbering (reaching that card's lines first). */
QT_API uint32_t QT_CALL KV_GetDevHandle(uint32_t ordinal) QT_NOEXCEPT;
/* Copies the card's device path (at most 128 bytes with the NUL) and returns 1; 0 and the
 * buffer untouched for an unknown handle. */
QT_API int32_t QT_CALL KV_GetDevLinkName(uint32_t device, char* buffer) QT_NOEXCEPT;
/* Ignores its arguments; returns china_version_flag of CARD_SET.DAT (1 by default). */
QT_API uint32_t QT_CALL Kv_Adder(uint32_t a, uint32_t b) QT_NOEXCEPT;

/* USB boxes. */
/* 1 while the box delivers blocks; 0 once none came for longer than the threshold (whole
 * seconds), and 0 for an unknown handle. Always 1 for PCI cards. */
QT_API uint32_t QT_CALL Kv_IsUsbOk(uint32_t device) QT_NOEXCEPT;
/* Seconds without blocks after which Kv_IsUsbOk reports 0 (default 2). */
QT_API void QT_CALL Kv_SetUsbOkThreshold(uint32_t seconds) QT_NOEXCEPT;
/* The latest plug event: 3 plugged in, 0 removed, 0xFFFFFFFF none. Does not clear it. */
QT_API uint32_t QT_CALL KV_GetChangeEvent(void) QT_NOEXCEPT;
/* Reads and clears: the DeviceHandle of the latest plug event, then 0xFFFFFFFF until the next
 * one (the event too is cleared). Set just after QT_MSG_USB_CHANGE is posted. */
QT_API uint32_t QT_CALL KV_GetChangeHandle(void) QT_NOEXCEPT;

/* Application window. */
/* The window that receives the QT_MSG_* messages (NULL: none). The thread that called
 * Kv_InitialCard must dispatch window messages for USB plug events to be noticed. */
QT_API void QT_CALL Kv_RegisteAppMainWndHandle(void* window) QT_NOEXCEPT;
/* Posts a message to the registered window: note lParam comes before wParam here. 0 when no
 * window is registered, else the result of PostMessage. */
QT_API int32_t QT_CALL Kv_PostMessageToApp(uint32_t message, uint32_t lparam,
                                           uint32_t wparam) QT_NOEXCEPT;

/* Line state. */
/* 1 while the line rings (only ever on an on-hook line); 0 otherwise or for an unknown line. */
QT_API int32_t QT_CALL Kv_PhoneIsRing(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* Despite the name: 1 when the line is ON-hook (on-hook voltage for the last three windows),
 * 0 when it is off-hook, and 0 for an unknown line. */
QT_API int32_t QT_CALL Kv_PhoneIsPickUp(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* 1 when a line voltage was seen in the last 32 windows (a line is connected), else 0. */
QT_API int32_t QT_CALL Kv_LineDetect(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* Stores a value for lines 0 and 1 only; no detector uses it. */
QT_API void QT_CALL Kv_SetDropLineDetectThreshold(uint32_t device, uint32_t line,
                                                  uint32_t value) QT_NOEXCEPT;
/* Stores the ring threshold, clamped to 200..2000; no detector uses it. */
QT_API void QT_CALL Kv_SetPhoneRingThreshold(uint32_t value) QT_NOEXCEPT;
/* Does nothing. */
QT_API void QT_CALL Kv_SetRingDetectDelayTime(uint32_t a, uint32_t b, uint32_t c) QT_NOEXCEPT;
/* Caller-ID receive gain code 0..7 (gain & 7; 0 is x8, 3 is x1, 7 is /16) for all lines. */
QT_API void QT_CALL Kv_SetCidRcvGain(uint32_t gain) QT_NOEXCEPT;
/* DTMF receive gain code 0..7 (gain & 7; 0 is x2, 1 is x1, 7 is /64) for all lines. */
QT_API void QT_CALL Kv_SetDialRcvGain(uint32_t gain) QT_NOEXCEPT;
/* The caller-ID gain of CARD_SET.DAT (3 by default), whatever Kv_SetCidRcvGain set since. */
QT_API uint32_t QT_CALL Kv_GetDefaultCidRcvGain(void) QT_NOEXCEPT;
/* The DTMF gain of CARD_SET.DAT (4 by default), whatever Kv_SetDialRcvGain set since. */
QT_API uint32_t QT_CALL Kv_GetDefaultDialRcvGain(void) QT_NOEXCEPT;

/* DTMF and caller ID. */
/* Empties the line's digit buffer. */
QT_API void QT_CALL Kv_ReadyReceiveDtmf(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* One digit code per call: 0..9, 14 (*), 15 (#); 255 when none is left and for an unknown
 * line. The keys A..D are consumed but come back as 255, except with dtmf_standard_mode=1 in
 * CARD_SET.DAT (the standards receiver), where they come back as 10..13. */
QT_API uint32_t QT_CALL Kv_GetDtmfStr(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* 1 when a caller ID was decoded: date and name then hold up to 94 bytes each and number up
 * to 513, NUL included; 0 and the buffers untouched when there is none yet. */
QT_API int32_t QT_CALL Kv_GetCidStr(uint32_t device, uint32_t line, char* date, char* number,
                                    char* name) QT_NOEXCEPT;
/* Empties the line's caller-ID buffer and restarts its FSK receiver. */
QT_API void QT_CALL Kv_ReadyReceiveCid(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* Empties the line's caller-ID buffer; the FSK receiver keeps its state. */
QT_API void QT_CALL Kv_InitCidBuf(uint32_t device, uint32_t line) QT_NOEXCEPT;

/* Voice activity and silence. */
/* Level of the line's latest 20 ms block, 0..30720 (15/16 of the mean magnitude); 0 for an
 * unknown line. */
QT_API uint32_t QT_CALL Kv_GetVoiceActive(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* Voice threshold of the line (low 16 bits): a block above it counts as voice. */
QT_API void QT_CALL Kv_SetSenseValue(uint32_t device, uint32_t line, uint32_t value) QT_NOEXCEPT;
/* 1 when the line had no voice in the newest n + 1 periods of about one second (n = seconds &
 * 255, at most 30), else 0. 1 also for an unknown line. */
QT_API int32_t QT_CALL Kv_CheckSilenceDelay(uint32_t device, uint32_t line,
                                            uint32_t seconds) QT_NOEXCEPT;
/* Gain-stage passes (mode & 7) over the listened line and in every GSM decode (conversions to
 * PCM, the silence check, playback, Kv_DecodeWaveFileData). 0 by default. */
QT_API void QT_CALL Kv_SetAgcMode(uint32_t mode) QT_NOEXCEPT;

/* Recording. */
/* Creates (or empties) the file and records the line into it from the next block on, 34 bytes
 * per 20 ms; stops an earlier recording of the line first. 1 when the file is open, else 0. */
QT_API int32_t QT_CALL Kv_StartRecordFile(uint32_t device, uint32_t line,
                                          const char* filename) QT_NOEXCEPT;
/* Closes the line's record file, if any. */
QT_API void QT_CALL Kv_StopRecordFile(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* Always 0; does nothing. */
QT_API int32_t QT_CALL Kv_CheckRecordFileEnd(uint32_t device, uint32_t line) QT_NOEXCEPT;

/* Listening, playback and network listen. */
/* Plays this line through the PC's sound card (one line at a time); stops any play file. */
QT_API void QT_CALL Kv_StartListenLine(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* Stops listening to a line. */
QT_API void QT_CALL Kv_StopListenLine(void) QT_NOEXCEPT;
/* Plays a record file through the sound card from byte start_offset; device and line are
 * ignored. 1 when the file opened, else 0. */
QT_API int32_t QT_CALL Kv_StartPlayFile(uint32_t device, uint32_t line, const char* filename,
                                        uint32_t start_offset) QT_NOEXCEPT;
/* Stops the play file; device and line are ignored. */
QT_API void QT_CALL Kv_StopPlayFile(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* 1 when no file is playing (never started, stopped or at its end), else 0. */
QT_API int32_t QT_CALL Kv_CheckPlayFileEnd(uint32_t device, uint32_t line) QT_NOEXCEPT;
/* Every 80 ms copies four record frames (136 bytes) to `destination` and
 * signals `event`. */
QT_API void QT_CALL Kv_StartNetListen(uint32_t device, uint32_t line, void* destination,
                                      void* event) QT_NOEXCEPT;
/* Stops the copies of Kv_StartNetListen for the line. */
QT_API void QT_CALL Kv_StopNetListen(uint32_t device, uint32_t line) QT_NOEXCEPT;

/* Conversion of record files. Every converter writes its output under a temporary name beside
 * it and moves it into place only when complete: on 0 no partial output is left and an older
 * file of that name keeps its bytes. An output that is the input (by any path or link) and
 * anything but a regular file are refused with 0. See docs/conversion.md. */
/* Record file to GSM 6.10 WAV, then DELETES the record file. A recording whose first 10 s are
 * silent is deleted with no WAV file written, and the result is still 1; nothing at all is
 * done (result 1) when record_file_format in CARD_SET.DAT is not 1. 0 when anything fails,
 * an unreadable record file included: the record file then stays as it was. */
QT_API int32_t QT_CALL Kv_ConvertRecordFileToWavFile(const char* record_file,
                                                     const char* wav_file) QT_NOEXCEPT;
/* Record file to GSM 6.10 WAV; the record file stays, no silence check. 1 when the WAV file
 * is complete, else 0. */
QT_API int32_t QT_CALL Kv_RecordFileToWaveFile(const char* record_file,
                                               const char* wav_file) QT_NOEXCEPT;
/* A record file or a GSM WAV file to a 16-bit PCM WAV file; the source stays. 1 also for
 * other WAV formats, which are left alone; 0 when the source cannot be read or the output
 * cannot be written. The third argument is ignored. */
QT_API int32_t QT_CALL Kv_ConvertRecordFileToPcmWaveFile(const char* source, const char* wav_file,
                                                         uint32_t ignored) QT_NOEXCEPT;
/* Record file to a 16-bit PCM WAV file; the record file stays. 1 when the WAV file is
 * complete, else 0. */
QT_API int32_t QT_CALL Kv_Gsm2WaveFile(const char* record_file, const char* wav_file) QT_NOEXCEPT;
/* Evens out the loudness of a record file or GSM WAV file in place (passes & 7 gain passes),
 * with temporary files beside it. 1 when done or when the format needs nothing, 0 on failure
 * (the file then stays as it was). */
QT_API int32_t QT_CALL Kv_AgcRecordFile(const char* filename, uint32_t passes) QT_NOEXCEPT;

/* Reading record and WAV files block by block. */
/* Opens a record file or a WAV file (PCM, A-law, IMA ADPCM, GSM 6.10; other programs' chunk
 * layouts too) and fills `info`; the caller closes info->file (CloseHandle on Windows). 0
 * when it cannot be opened, is not a regular file, is shorter than 60 bytes or over 4 GiB. */
QT_API int32_t QT_CALL Kv_OpenWaveFile(const char* filename, WaveFileInfo* info) QT_NOEXCEPT;
/* Moves to a byte position of the audio data, rounded down to a whole unit. 0 when the
 * position is not below the file size, else 1. */
QT_API int32_t QT_CALL Kv_SetWaveFilePosition(WaveFileInfo* info, uint32_t position) QT_NOEXCEPT;
/* Reads `units` units (68 bytes per unit for record files, 320 PCM, 160 A-law, 80 IMA ADPCM,
 * 65 GSM); `block` needs room for them. 1 when all were read, 0 at the end of the data and
 * for formats it cannot read. */
QT_API int32_t QT_CALL Kv_ReadWaveFileData(WaveFileInfo* info, WaveDataBlock* block,
                                           uint32_t* bytes_read, uint32_t units) QT_NOEXCEPT;
/* Decodes a block read by Kv_ReadWaveFileData into 16-bit samples; returns their number
 * (160 per record frame, 320 per GSM block, one per A-law byte, one per two PCM bytes; 0 for
 * IMA ADPCM and other formats, which have no decoder). Decodes no more bytes than the room the
 * latest Kv_ReadWaveFileData into this block was given, whatever its byte count says. */
QT_API uint32_t QT_CALL Kv_DecodeWaveFileData(const WaveDataBlock* block,
                                              int16_t* samples) QT_NOEXCEPT;

/* Features this library does not provide: fixed results, no effect. The value after each
 * name is its result. */
QT_API uint32_t QT_CALL Kv_ExtLine_Card_Detect(void) QT_NOEXCEPT;       /* 0 */
QT_API uint32_t QT_CALL Kv_ExtLine_GetBusyToneStatus(void) QT_NOEXCEPT; /* 1 */
QT_API void QT_CALL Kv_ExtLine_PhoneHookDetect(uint32_t a) QT_NOEXCEPT;
QT_API uint32_t QT_CALL Kv_ExtLine_PolarityReversalDetect(void) QT_NOEXCEPT;  /* 0 */
QT_API uint32_t QT_CALL Kv_ExtLine_PhoneRingDetect(void) QT_NOEXCEPT;         /* 0 */
QT_API uint32_t QT_CALL Kv_GetBusyStatus(uint32_t a, uint32_t b) QT_NOEXCEPT; /* 0 */
QT_API uint32_t QT_CALL Kv_GetCallerIDRawStr(uint32_t a, uint32_t b,
                                             uint32_t c) QT_NOEXCEPT;                      /* 0 */
QT_API uint32_t QT_CALL Kv_GetCallerIDStr(uint32_t a, uint32_t b, uint32_t c) QT_NOEXCEPT; /* 0 */
QT_API uint32_t QT_CALL Kv_GetCidCode(uint32_t a, uint32_t b) QT_NOEXCEPT;                 /* 0 */
QT_API uint32_t QT_CALL Kv_GetVadData(uint32_t a, uint32_t b, uint32_t c) QT_NOEXCEPT;     /* 0 */
QT_API void QT_CALL Kv_PickUpPhone(uint32_t a, uint32_t b, uint32_t c) QT_NOEXCEPT;
QT_API void QT_CALL Kv_SetBusyPara(uint32_t a) QT_NOEXCEPT;
QT_API void QT_CALL Kv_SetDtmfAttenuate(uint32_t a, uint32_t b, uint32_t c) QT_NOEXCEPT;
QT_API void QT_CALL Kv_SetDtmfThreshold(uint32_t a, uint32_t b, uint32_t c) QT_NOEXCEPT;
QT_API void QT_CALL Kv_SetSigPara(uint32_t a, uint32_t b) QT_NOEXCEPT;
QT_API void QT_CALL Kv_SetSpkVol(uint32_t a) QT_NOEXCEPT;
QT_API void QT_CALL Kv_SetTonePara(uint32_t a, uint32_t b, uint32_t c, uint32_t d) QT_NOEXCEPT;
QT_API void QT_CALL Kv_StartSigCheck(uint32_t a, uint32_t b) QT_NOEXCEPT;
QT_API void QT_CALL Kv_StartSilenceCheck(uint32_t a, uint32_t b) QT_NOEXCEPT;
QT_API void QT_CALL Kv_StartToneSigCheck(uint32_t a, uint32_t b) QT_NOEXCEPT;
QT_API void QT_CALL Kv_StopSigCheck(uint32_t a, uint32_t b) QT_NOEXCEPT;
QT_API void QT_CALL Kv_StopSilenceCheck(uint32_t a, uint32_t b) QT_NOEXCEPT;
QT_API void QT_CALL Kv_StopToneSigCheck(uint32_t a, uint32_t b) QT_NOEXCEPT;
QT_API void QT_CALL Kv_OnOffSpeaker(uint32_t a) QT_NOEXCEPT;
QT_API void QT_CALL Kv_SetPlayDevice(uint32_t a) QT_NOEXCEPT;
QT_API void QT_CALL Kv_Dial(uint32_t a, uint32_t b, uint32_t c) QT_NOEXCEPT;
QT_API uint32_t QT_CALL Kv_GetPcControlHookState(uint32_t a, uint32_t b) QT_NOEXCEPT; /* 1 */
QT_API uint32_t QT_CALL Kv_GetSpaekState(void) QT_NOEXCEPT;                           /* 1 */
QT_API uint32_t QT_CALL Kv_GetDialState(void) QT_NOEXCEPT;                            /* 1 */
QT_API uint32_t QT_CALL Kv_Wave2GsmFile(uint32_t a, uint32_t b) QT_NOEXCEPT;          /* 1 */

#ifdef __cplusplus
}
#endif

#endif /* QUELLTAP_QUELLTAP_H_ */
