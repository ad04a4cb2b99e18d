/* A tiny application built against an installed quelltap: plain C, the public
 * header only. Exit status 0 when the library answers as documented. */
#include <stdio.h>
#include <string.h>

#include <quelltap/quelltap.h>

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  const char* record = argc > 2 ? argv[1] : "consumer.rec";
  const char* wav = argc > 2 ? argv[2] : "consumer.wav";
  unsigned char frames[68];
  FILE* f;
  long size;

  /* Nothing started: no card, no plug event. */
  check(Kv_GetCardNumber() == 0, "a card before Kv_InitialCard");
  check(KV_GetDevHandle(0) == QT_INVALID_HANDLE, "KV_GetDevHandle(0) with no card");
  check(KV_GetChangeHandle() == QT_INVALID_HANDLE, "a plug event before start-up");

  /* Two record frames (GSM frame + hook byte) repacked into one GSM WAV block. */
  memset(frames, 0, sizeof frames);
  frames[0] = 0xD0;
  frames[34] = 0xD0;
  f = fopen(record, "wb");
  check(f != NULL && fwrite(frames, 1, sizeof frames, f) == sizeof frames,
        "writing the record file");
  if (f != NULL) fclose(f);
  check(Kv_RecordFileToWaveFile(record, wav) == 1, "Kv_RecordFileToWaveFile failed");
  f = fopen(wav, "rb");
  size = -1;
  if (f != NULL) {
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fclose(f);
  }
  check(size == 60 + 65, "the GSM WAV file is not a 60-byte header and one block");
  remove(record);
  remove(wav);

  if (failures == 0) printf("quelltap consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
