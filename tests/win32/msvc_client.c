/* A client built as with Microsoft's tools: clang in MSVC mode, linked by
 * lld-link against quelltap.lib, with no C runtime (the import libraries of
 * the system DLLs are all it links). It checks that the decorated __stdcall
 * names of quelltap.h link and reach the DLL's plain exports, that the calls
 * work, and that quelltap.dll carries its version resource.
 *   msvc_client.exe VERSION     (next to quelltap.dll and the fake CH375DLL.DLL) */
#include "quelltap/quelltap.h"

/* The few system functions it calls, declared here: there is no Windows SDK
 * on the build machine, and the MinGW headers are not for MSVC mode. */
typedef void* HANDLE;
typedef void* HMODULE;
typedef unsigned long DWORD;
typedef unsigned int UINT;
#define WINAPI __stdcall
#define IMPORT __declspec(dllimport)
#define NULL ((void*)0)
#define MAX_PATH 260
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define VFT_DLL 2
typedef struct {
  DWORD dwSignature, dwStrucVersion, dwFileVersionMS, dwFileVersionLS, dwProductVersionMS,
      dwProductVersionLS, dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype,
      dwFileDateMS, dwFileDateLS;
} VS_FIXEDFILEINFO;
IMPORT HANDLE WINAPI GetStdHandle(DWORD which);
IMPORT int WINAPI WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                            void* overlapped);
IMPORT __declspec(noreturn) void WINAPI ExitProcess(UINT code);
IMPORT const char* WINAPI GetCommandLineA(void);
IMPORT int WINAPI lstrlenA(const char* s);
IMPORT int WINAPI lstrcmpA(const char* a, const char* b);
IMPORT char* WINAPI lstrcpyA(char* to, const char* from);
IMPORT char* WINAPI lstrcatA(char* to, const char* from);
IMPORT char* WINAPI lstrcpynA(char* to, const char* from, int size);
IMPORT HMODULE WINAPI GetModuleHandleA(const char* name);
IMPORT DWORD WINAPI GetModuleFileNameA(HMODULE module, char* name, DWORD size);
IMPORT HMODULE WINAPI LoadLibraryA(const char* name);
IMPORT void* WINAPI GetProcAddress(HMODULE module, const char* name);
IMPORT DWORD WINAPI GetFileAttributesA(const char* name);
IMPORT DWORD WINAPI GetFileVersionInfoSizeA(const char* name, DWORD* handle);
IMPORT int WINAPI GetFileVersionInfoA(const char* name, DWORD handle, DWORD size, void* data);
IMPORT int WINAPI VerQueryValueA(const void* block, const char* path, void** value, UINT* length);

static int failures = 0;

static void out(const char* text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)lstrlenA(text), &written, NULL);
}

static void check(int ok, const char* what) {
  if (!ok) {
    out("FAILED ");
    out(what);
    out("\r\n");
    ++failures;
  }
}

/* The version resource's string `name`, or "". */
static const char* version_string(const char* block, const char* name, char* buffer) {
  char path[64];
  char* value = NULL;
  UINT length = 0;
  lstrcpyA(path, "\\StringFileInfo\\040904B0\\");
  lstrcatA(path, name);
  if (!VerQueryValueA(block, path, (void**)&value, &length) || value == NULL) return "";
  lstrcpynA(buffer, value, 64);
  return buffer;
}

static void check_version_resource(const char* expected) {
  static char block[8192];
  char module[MAX_PATH];
  char text[64];
  DWORD unused = 0;
  DWORD size;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  HMODULE dll = GetModuleHandleA("quelltap.dll");
  check(dll != NULL, "quelltap.dll is not loaded");
  if (dll == NULL) return;
  GetModuleFileNameA(dll, module, sizeof module);
  size = GetFileVersionInfoSizeA(module, &unused);
  check(size > 0 && size <= sizeof block, "quelltap.dll has no version resource");
  if (size == 0 || size > sizeof block || !GetFileVersionInfoA(module, 0, size, block)) return;
  check(lstrcmpA(version_string(block, "ProductName", text), "quelltap") == 0, "ProductName");
  check(lstrcmpA(version_string(block, "FileVersion", text), expected) == 0, "FileVersion");
  check(lstrcmpA(version_string(block, "ProductVersion", text), expected) == 0, "ProductVersion");
  check(lstrlenA(version_string(block, "FileDescription", text)) > 0, "FileDescription");
  check(VerQueryValueA(block, "\\", (void**)&fixed, &length) && fixed != NULL &&
            fixed->dwSignature == 0xFEEF04BD && fixed->dwFileType == VFT_DLL,
        "VS_FIXEDFILEINFO of a DLL");
}

/* Starts the library on one fake 2-line box and stops it again. */
static void check_session(void) {
  typedef int(WINAPI * AddBox)(int lines, int family);
  char error[1024];
  char path[128];
  uint32_t handle;
  HMODULE fake = LoadLibraryA("CH375DLL.DLL");
  AddBox add_box = fake != NULL ? (AddBox)GetProcAddress(fake, "FakeCh375_AddBox") : NULL;
  check(add_box != NULL, "the fake CH375DLL.DLL is not next to the client");
  if (add_box == NULL) return;
  check(add_box(2, 9) == 0, "FakeCh375_AddBox");
  check(Kv_InitialCard(0, 0, 0) == 1, "Kv_InitialCard");
  check(Kv_GetCardNumber() == 1, "Kv_GetCardNumber");
  handle = KV_GetDevHandle(0);
  check(handle != QT_INVALID_HANDLE, "KV_GetDevHandle(0)");
  check(Kv_GetLineIdNumber(handle) == 2, "Kv_GetLineIdNumber");
  check(Kv_GetLineIdNumber(0) == 2, "Kv_GetLineIdNumber(0)");
  check(KV_GetDevLinkName(handle, path) == 1 && path[0] == '\\', "KV_GetDevLinkName");
  check(Kv_GetDtmfStr(handle, 0) == 255, "Kv_GetDtmfStr with no digit");
  check(Kv_GetDtmfStr(handle, 16) == 255, "Kv_GetDtmfStr on line 16");
  check(Kv_GetCidStr(handle, 16, error, error + 100, error + 700) == 0, "Kv_GetCidStr on line 16");
  check(KV_GetChangeHandle() == QT_INVALID_HANDLE, "KV_GetChangeHandle with no plug event");
  check(Kv_ReleaseCard() == 1, "Kv_ReleaseCard");
  check(Kv_GetLineIdNumber(handle) == 0, "Kv_GetLineIdNumber after Kv_ReleaseCard");
}

void __stdcall client_main(void) {
  const char* command = GetCommandLineA();
  const char* expected = command + lstrlenA(command);
  /* The last word of the command line is the expected version. */
  while (expected > command && expected[-1] != ' ') --expected;

  check(Kv_Adder(7, 8) == 1, "Kv_Adder with the default settings");
  check(Kv_GetCardNumber() == 0, "Kv_GetCardNumber before start-up");
  check(KV_GetDevHandle(0) == QT_INVALID_HANDLE, "KV_GetDevHandle before start-up");
  check(Kv_ConvertRecordFileToPcmWaveFile("no such record file", "x.wav", 0) == 0,
        "Kv_ConvertRecordFileToPcmWaveFile of a missing file");
  check(GetFileAttributesA("x.wav") == INVALID_FILE_ATTRIBUTES, "a WAV file from a missing source");
  check_version_resource(expected);
  check_session();
  out(failures == 0 ? "client: all passed\r\n" : "client: checks failed\r\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
