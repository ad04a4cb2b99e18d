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

#ifdef __cplusplus
extern "C" {
#endif

/* Window messages posted to the registered window. */
#define QT_MSG_OFF_HOOK 0x8000u   /* wParam = local line, lParam = DeviceHandle */
#define QT_MSG_ON_HOOK 0x8001u    /* wParam = local line, lParam = DeviceHandle */
#define QT_MSG_RING 0x8002u       /* ADC-family cards: wParam = line, lParam = DeviceHandle */
#define QT_MSG_USB_CHANGE 0x8006u /* wParam 3 plugged in, 0 removed; lParam = DeviceHandle */

#define QT_INVALID_HANDLE 0xFFFFFFFFu

/* Filled by Kv_OpenWaveFile and handed back to the other reader calls. */
typedef struct WaveFileInfo {
  uint32_t format;      /* 0 record file, 1 PCM, 6 A-law, 17 IMA ADPCM, 49 GSM 6.10 */
  uint32_t file_size;   /* bytes */
  uint32_t data_offset; /* 0, 44 or 60 */
  uint32_t unit_size;   /* 34 record file, 65 GSM, 1 sample formats */
  uint32_t seconds;     /* whole seconds of audio */
  uint32_t rate_figure; /* per-format constant */
  uint32_t reserved;
  uint32_t file;        /* open file; the caller closes it */
} WaveFileInfo;

/* The caller's buffer for Kv_ReadWaveFileData; `data` continues for as many
 * bytes as the units asked for need. */
typedef struct WaveDataBlock {
  uint32_t format;
  uint32_t byte_count;
  uint8_t data[4];
} WaveDataBlock;

/* Start-up, shutdown and cards. */
QT_API int32_t QT_CALL Kv_InitialCard(uint32_t reserved1, uint32_t reserved2, uint32_t reserved3);
QT_API int32_t QT_CALL Kv_ReleaseCard(void);
/* Copies the text of the latest start-up failure; 1024 bytes always suffice. */
QT_API void QT_CALL Kv_GetCardError(char* buffer);
QT_API uint32_t QT_CALL Kv_GetCardNumber(void);
QT_API uint32_t QT_CALL Kv_GetLineIdNumber(uint32_t device);
QT_API uint32_t QT_CALL Kv_GetCardClass(void);
QT_API uint32_t QT_CALL KV_GetDevHandle(uint32_t ordinal);
/* Copies the card's device path (at most 128 bytes with the NUL). */
QT_API int32_t QT_CALL KV_GetDevLinkName(uint32_t device, char* buffer);
QT_API uint32_t QT_CALL Kv_Adder(uint32_t a, uint32_t b);

/* USB boxes. */
QT_API uint32_t QT_CALL Kv_IsUsbOk(uint32_t device);
QT_API void QT_CALL Kv_SetUsbOkThreshold(uint32_t seconds);
QT_API uint32_t QT_CALL KV_GetChangeEvent(void);
QT_API uint32_t QT_CALL KV_GetChangeHandle(void);

/* Application window. */
QT_API void QT_CALL Kv_RegisteAppMainWndHandle(void* window);
QT_API int32_t QT_CALL Kv_PostMessageToApp(uint32_t message, uint32_t lparam, uint32_t wparam);

/* Line state. */
QT_API int32_t QT_CALL Kv_PhoneIsRing(uint32_t device, uint32_t line);
QT_API int32_t QT_CALL Kv_PhoneIsPickUp(uint32_t device, uint32_t line);
QT_API int32_t QT_CALL Kv_LineDetect(uint32_t device, uint32_t line);
QT_API void QT_CALL Kv_SetDropLineDetectThreshold(uint32_t device, uint32_t line, uint32_t value);
QT_API void QT_CALL Kv_SetPhoneRingThreshold(uint32_t value);
QT_API void QT_CALL Kv_SetRingDetectDelayTime(uint32_t a, uint32_t b, uint32_t c);
QT_API void QT_CALL Kv_SetCidRcvGain(uint32_t gain);
QT_API void QT_CALL Kv_SetDialRcvGain(uint32_t gain);
QT_API uint32_t QT_CALL Kv_GetDefaultCidRcvGain(void);
QT_API uint32_t QT_CALL Kv_GetDefaultDialRcvGain(void);

/* DTMF and caller ID. */
QT_API void QT_CALL Kv_ReadyReceiveDtmf(uint32_t device, uint32_t line);
/* One digit code per call: 0..9, 14 (*), 15 (#); 255 when none is left. */
QT_API uint32_t QT_CALL Kv_GetDtmfStr(uint32_t device, uint32_t line);
/* date and name need room for 94 bytes, number for 513. */
QT_API int32_t QT_CALL Kv_GetCidStr(uint32_t device, uint32_t line, char* date, char* number,
                                    char* name);
QT_API void QT_CALL Kv_ReadyReceiveCid(uint32_t device, uint32_t line);
QT_API void QT_CALL Kv_InitCidBuf(uint32_t device, uint32_t line);

/* Voice activity and silence. */
QT_API uint32_t QT_CALL Kv_GetVoiceActive(uint32_t device, uint32_t line);
QT_API void QT_CALL Kv_SetSenseValue(uint32_t device, uint32_t line, uint32_t value);
QT_API int32_t QT_CALL Kv_CheckSilenceDelay(uint32_t device, uint32_t line, uint32_t seconds);
QT_API void QT_CALL Kv_SetAgcMode(uint32_t mode);

/* Recording. */
QT_API int32_t QT_CALL Kv_StartRecordFile(uint32_t device, uint32_t line, const char* filename);
QT_API void QT_CALL Kv_StopRecordFile(uint32_t device, uint32_t line);
QT_API int32_t QT_CALL Kv_CheckRecordFileEnd(uint32_t device, uint32_t line);

/* Listening, playback and network listen. */
QT_API void QT_CALL Kv_StartListenLine(uint32_t device, uint32_t line);
QT_API void QT_CALL Kv_StopListenLine(void);
QT_API int32_t QT_CALL Kv_StartPlayFile(uint32_t device, uint32_t line, const char* filename,
                                        uint32_t start_offset);
QT_API void QT_CALL Kv_StopPlayFile(uint32_t device, uint32_t line);
QT_API int32_t QT_CALL Kv_CheckPlayFileEnd(uint32_t device, uint32_t line);
/* Every 80 ms copies four record frames (136 bytes) to `destination` and
 * signals `event`. */
QT_API void QT_CALL Kv_StartNetListen(uint32_t device, uint32_t line, void* destination,
                                      void* event);
QT_API void QT_CALL Kv_StopNetListen(uint32_t device, uint32_t line);

/* Conversion of record files. */
QT_API int32_t QT_CALL Kv_ConvertRecordFileToWavFile(const char* record_file, const char* wav_file);
QT_API int32_t QT_CALL Kv_RecordFileToWaveFile(const char* record_file, const char* wav_file);
QT_API int32_t QT_CALL Kv_ConvertRecordFileToPcmWaveFile(const char* source, const char* wav_file,
                                                         uint32_t ignored);
QT_API int32_t QT_CALL Kv_Gsm2WaveFile(const char* record_file, const char* wav_file);
QT_API int32_t QT_CALL Kv_AgcRecordFile(const char* filename, uint32_t passes);

/* Reading record and WAV files block by block. */
QT_API int32_t QT_CALL Kv_OpenWaveFile(const char* filename, WaveFileInfo* info);
QT_API int32_t QT_CALL Kv_SetWaveFilePosition(WaveFileInfo* info, uint32_t position);
QT_API int32_t QT_CALL Kv_ReadWaveFileData(WaveFileInfo* info, WaveDataBlock* block,
                                           uint32_t* bytes_read, uint32_t units);
QT_API uint32_t QT_CALL Kv_DecodeWaveFileData(const WaveDataBlock* block, int16_t* samples);

/* Features this library does not provide: fixed results, no effect. */
QT_API uint32_t QT_CALL Kv_ExtLine_Card_Detect(void);
QT_API uint32_t QT_CALL Kv_ExtLine_GetBusyToneStatus(void);
QT_API void QT_CALL Kv_ExtLine_PhoneHookDetect(uint32_t a);
QT_API uint32_t QT_CALL Kv_ExtLine_PolarityReversalDetect(void);
QT_API uint32_t QT_CALL Kv_ExtLine_PhoneRingDetect(void);
QT_API uint32_t QT_CALL Kv_GetBusyStatus(uint32_t a, uint32_t b);
QT_API uint32_t QT_CALL Kv_GetCallerIDRawStr(uint32_t a, uint32_t b, uint32_t c);
QT_API uint32_t QT_CALL Kv_GetCallerIDStr(uint32_t a, uint32_t b, uint32_t c);
QT_API uint32_t QT_CALL Kv_GetCidCode(uint32_t a, uint32_t b);
QT_API uint32_t QT_CALL Kv_GetVadData(uint32_t a, uint32_t b, uint32_t c);
QT_API void QT_CALL Kv_PickUpPhone(uint32_t a, uint32_t b, uint32_t c);
QT_API void QT_CALL Kv_SetBusyPara(uint32_t a);
QT_API void QT_CALL Kv_SetDtmfAttenuate(uint32_t a, uint32_t b, uint32_t c);
QT_API void QT_CALL Kv_SetDtmfThreshold(uint32_t a, uint32_t b, uint32_t c);
QT_API void QT_CALL Kv_SetSigPara(uint32_t a, uint32_t b);
QT_API void QT_CALL Kv_SetSpkVol(uint32_t a);
QT_API void QT_CALL Kv_SetTonePara(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
QT_API void QT_CALL Kv_StartSigCheck(uint32_t a, uint32_t b);
QT_API void QT_CALL Kv_StartSilenceCheck(uint32_t a, uint32_t b);
QT_API void QT_CALL Kv_StartToneSigCheck(uint32_t a, uint32_t b);
QT_API void QT_CALL Kv_StopSigCheck(uint32_t a, uint32_t b);
QT_API void QT_CALL Kv_StopSilenceCheck(uint32_t a, uint32_t b);
QT_API void QT_CALL Kv_StopToneSigCheck(uint32_t a, uint32_t b);
QT_API void QT_CALL Kv_OnOffSpeaker(uint32_t a);
QT_API void QT_CALL Kv_SetPlayDevice(uint32_t a);
QT_API void QT_CALL Kv_Dial(uint32_t a, uint32_t b, uint32_t c);
QT_API uint32_t QT_CALL Kv_GetPcControlHookState(uint32_t a, uint32_t b);
QT_API uint32_t QT_CALL Kv_GetSpaekState(void);
QT_API uint32_t QT_CALL Kv_GetDialState(void);
QT_API uint32_t QT_CALL Kv_Wave2GsmFile(uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif

#endif /* QUELLTAP_QUELLTAP_H_ */
