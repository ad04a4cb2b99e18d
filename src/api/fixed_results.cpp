// Exports of features this library does not provide: each ignores its
// arguments and returns its fixed value. Nothing in them can throw, so
// noexcept is their whole shell.
#include "quelltap/quelltap.h"

extern "C" {

QT_API uint32_t QT_CALL Kv_ExtLine_Card_Detect(void) noexcept { return 0; }
QT_API uint32_t QT_CALL Kv_ExtLine_GetBusyToneStatus(void) noexcept { return 1; }
QT_API void QT_CALL Kv_ExtLine_PhoneHookDetect(uint32_t) noexcept {}
QT_API uint32_t QT_CALL Kv_ExtLine_PolarityReversalDetect(void) noexcept { return 0; }
QT_API uint32_t QT_CALL Kv_ExtLine_PhoneRingDetect(void) noexcept { return 0; }
QT_API uint32_t QT_CALL Kv_GetBusyStatus(uint32_t, uint32_t) noexcept { return 0; }
QT_API uint32_t QT_CALL Kv_GetCallerIDRawStr(uint32_t, uint32_t, uint32_t) noexcept { return 0; }
QT_API uint32_t QT_CALL Kv_GetCallerIDStr(uint32_t, uint32_t, uint32_t) noexcept { return 0; }
QT_API uint32_t QT_CALL Kv_GetCidCode(uint32_t, uint32_t) noexcept { return 0; }
QT_API uint32_t QT_CALL Kv_GetVadData(uint32_t, uint32_t, uint32_t) noexcept { return 0; }
QT_API void QT_CALL Kv_PickUpPhone(uint32_t, uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_SetBusyPara(uint32_t) noexcept {}
QT_API void QT_CALL Kv_SetDtmfAttenuate(uint32_t, uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_SetDtmfThreshold(uint32_t, uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_SetSigPara(uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_SetSpkVol(uint32_t) noexcept {}
QT_API void QT_CALL Kv_SetTonePara(uint32_t, uint32_t, uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_StartSigCheck(uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_StartSilenceCheck(uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_StartToneSigCheck(uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_StopSigCheck(uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_StopSilenceCheck(uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_StopToneSigCheck(uint32_t, uint32_t) noexcept {}
QT_API void QT_CALL Kv_OnOffSpeaker(uint32_t) noexcept {}
QT_API void QT_CALL Kv_SetPlayDevice(uint32_t) noexcept {}
QT_API void QT_CALL Kv_Dial(uint32_t, uint32_t, uint32_t) noexcept {}
QT_API uint32_t QT_CALL Kv_GetPcControlHookState(uint32_t, uint32_t) noexcept { return 1; }
QT_API uint32_t QT_CALL Kv_GetSpaekState(void) noexcept { return 1; }
QT_API uint32_t QT_CALL Kv_GetDialState(void) noexcept { return 1; }
QT_API uint32_t QT_CALL Kv_Wave2GsmFile(uint32_t, uint32_t) noexcept { return 1; }

}  // extern "C"
